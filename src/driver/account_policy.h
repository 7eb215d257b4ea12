// What every program does around its own policy call: open the local policy,
// resolve the account, and afterwards close the policy and release the SID.
#pragma once

#include "driver/name_buffer.h"
#include "platform/security_authority.h"

// What LsaEnumerateAccountRights and LsaRemoveAccountRights answer for an
// account the policy holds no rights for (STATUS_OBJECT_NAME_NOT_FOUND).
constexpr NTSTATUS kNoRightsInPolicy = static_cast<NTSTATUS>(0xC0000034);

// Opens the local policy with `access` and resolves `account` to a SID. On
// failure reports the step ("OpenPolicy" or "GetAccountSid") and leaves
// nothing open or allocated. On success the caller owns both and gives them
// back with ClosePolicyForAccount.
bool OpenPolicyForAccount(NameBuffer* account, ACCESS_MASK access, LSA_HANDLE* policy, PSID* sid);

// Closes the policy first, then releases the SID.
void ClosePolicyForAccount(LSA_HANDLE policy, PSID sid);

// Describes the name in place: byte counts without and with the terminator.
LSA_UNICODE_STRING DescribeName(NameBuffer* name);
