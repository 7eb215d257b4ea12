// revokeright's sequence: open the local policy, resolve the account, remove
// the one right from its direct assignment, close.
#pragma once

#include "driver/name_buffer.h"

// Removes the right named in `right`, and only that one, from the account
// named in `account`. Returns the exit status: 0 when the account does not
// hold the right directly afterwards (removed now, or the policy held no
// rights for it), 13 when a step failed, reported on standard error.
int RevokeRight(NameBuffer* account, NameBuffer* right);
