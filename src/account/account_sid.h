// Resolving an account name to its SID.
#pragma once

#include "platform/security_authority.h"

// Resolves a zero-terminated account name to a SID held in a block of the
// process heap, growing the buffers to the sizes the lookup asks for.
// On true, *sid owns the block; the caller releases it with HeapFree.
// On false, *sid is null and nothing is left allocated. The thread's last
// error is then the lookup's code; the resolver sets none of its own, so after
// a failed first allocation it is what it was before the call, and after a
// failed resize the lookup's ERROR_INSUFFICIENT_BUFFER. A name that leaves a part out (empty, or with a
// backslash or an at sign that has nothing on one side) is never looked up:
// it fails with ERROR_NONE_MAPPED, as a name the lookup cannot map.
// A value that starts with "*" is a SID string ("*S-1-5-32-544", the form
// Windows' policy files use for accounts whose names are translated): read
// strictly (ReadSidString), it fails with ERROR_INVALID_SID before any
// allocation or lookup when malformed; otherwise the block holds exactly the
// SID typed, once LookupAccountSidW has confirmed that an account has it.
bool GetAccountSid(const WCHAR* accountName, PSID* sid);
