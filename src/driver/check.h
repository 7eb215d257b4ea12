// checkright's sequence: open the local policy, resolve the account, read the
// rights assigned to it directly, close.
#pragma once

#include "driver/name_buffer.h"

// Whether the account named in `account` holds the right named in `right`
// directly (not through a group). The names are compared unit for unit, as
// typed. Returns the exit status: 0 when it holds it, 3 when it does not (an
// account the policy holds no rights for included), 13 when a step failed,
// reported on standard error.
int CheckRight(NameBuffer* account, NameBuffer* right);
