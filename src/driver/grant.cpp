#include "driver/grant.h"

#include "driver/account_policy.h"
#include "driver/exit_status.h"
#include "driver/report.h"

int GrantRight(NameBuffer* account, NameBuffer* right) {
  LSA_HANDLE policy;
  PSID sid;
  // Creating the account object is what a first right for an account needs.
  if (!OpenPolicyForAccount(account, POLICY_CREATE_ACCOUNT | POLICY_LOOKUP_NAMES, &policy, &sid)) {
    return kExitFailed;
  }
  int result = kExitSucceeded;
  LSA_UNICODE_STRING rightName = DescribeName(right);
  NTSTATUS status = LsaAddAccountRights(policy, sid, &rightName, 1);
  if (status != 0) {
    ReportLsaError(status, "AddUserRightToAccount");
    result = kExitFailed;
  }
  ClosePolicyForAccount(policy, sid);
  return result;
}
