/*
 * Opens the local policy and resolves the account to a heap SID, closing the policy again if
 * resolution fails, so a caller holds both or neither. DescribeName points an LSA string at a name
 * buffer without copying it.
 */
#include "driver/account_policy.h"

#include <cstring>

#include "account/account_sid.h"
#include "driver/report.h"

bool OpenPolicyForAccount(NameBuffer* account, ACCESS_MASK access, LSA_HANDLE* policy, PSID* sid) {
  *policy = nullptr;
  *sid = nullptr;
  LSA_OBJECT_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, access, policy);
  if (status != 0) {
    *policy = nullptr;
    ReportLsaError(status, "OpenPolicy");
    return false;
  }
  if (!GetAccountSid(account->units, sid)) {
    // Read at once: the report's own calls could overwrite the thread's last error.
    DWORD code = GetLastError();
    ReportError(code, "GetAccountSid");
    LsaClose(*policy);
    *policy = nullptr;
    return false;
  }
  return true;
}

void ClosePolicyForAccount(LSA_HANDLE policy, PSID sid) {
  LsaClose(policy);
  HeapFree(GetProcessHeap(), 0, sid);
}

LSA_UNICODE_STRING DescribeName(NameBuffer* name) {
  USHORT units = 0;
  while (units < kNameMaxChars && name->units[units] != 0) ++units;
  LSA_UNICODE_STRING described;
  // Example: "abc" gives Length 6 and MaximumLength 8; the count stops at kNameMaxChars.
  described.Length = static_cast<USHORT>(units * sizeof(WCHAR));
  described.MaximumLength = static_cast<USHORT>(described.Length + sizeof(WCHAR));
  described.Buffer = name->units;
  return described;
}
