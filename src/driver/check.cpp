/*
 * Opens the policy and SID, enumerates the rights assigned directly to the account, and compares
 * each with the wanted name unit for unit. The outcome becomes an exit status.
 */
#include "driver/check.h"

#include "driver/account_policy.h"
#include "driver/exit_status.h"
#include "driver/report.h"

namespace {

bool SameName(const LSA_UNICODE_STRING& held, const LSA_UNICODE_STRING& wanted) {
  // Lengths are in bytes, so a mismatch rules out equality before any unit is read. Case is never
  // folded.
  if (held.Length != wanted.Length) return false;
  const USHORT units = static_cast<USHORT>(held.Length / sizeof(WCHAR));
  for (USHORT i = 0; i < units; ++i) {
    if (held.Buffer[i] != wanted.Buffer[i]) return false;
  }
  return true;
}

}  // namespace

int CheckRight(NameBuffer* account, NameBuffer* right) {
  LSA_HANDLE policy;
  PSID sid;
  if (!OpenPolicyForAccount(account, POLICY_LOOKUP_NAMES, &policy, &sid)) return kExitFailed;

  // Stays "not held" when the policy reports no rights at all for the account.
  int result = kExitNotHeld;
  LSA_UNICODE_STRING* held = nullptr;
  ULONG count = 0;
  NTSTATUS status = LsaEnumerateAccountRights(policy, sid, &held, &count);
  if (status == 0) {
    LSA_UNICODE_STRING wanted = DescribeName(right);
    for (ULONG i = 0; i < count; ++i) {
      if (SameName(held[i], wanted)) result = kExitSucceeded;
    }
    // Only a successful call hands a block over; a failed one may leave
    // anything in `held`.
    if (held != nullptr) LsaFreeMemory(held);
  } else if (status != kNoRightsInPolicy) {
    ReportLsaError(status, "GetAccountRights");
    result = kExitFailed;
  }
  ClosePolicyForAccount(policy, sid);
  return result;
}
