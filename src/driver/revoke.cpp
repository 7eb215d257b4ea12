/*
 * Removes one named right from the account's direct assignment. A policy that holds no rights for
 * the account counts as already revoked.
 */
#include "driver/revoke.h"

#include "driver/account_policy.h"
#include "driver/exit_status.h"
#include "driver/report.h"

int RevokeRight(NameBuffer* account, NameBuffer* right) {
  LSA_HANDLE policy;
  PSID sid;
  if (!OpenPolicyForAccount(account, POLICY_LOOKUP_NAMES, &policy, &sid)) return kExitFailed;

  int result = kExitSucceeded;
  LSA_UNICODE_STRING rightName = DescribeName(right);
  // Never every right: FALSE, and the one right named.
  NTSTATUS status = LsaRemoveAccountRights(policy, sid, FALSE, &rightName, 1);
  // kNoRightsInPolicy counts as success: the account does not hold the right afterwards.
  if (status != 0 && status != kNoRightsInPolicy) {
    ReportLsaError(status, "RemoveUserRightFromAccount");
    result = kExitFailed;
  }
  ClosePolicyForAccount(policy, sid);
  return result;
}
