// Reading the text form of a SID ("S-1-5-32-544"), strictly.
#pragma once

#include "platform/security_authority.h"

// Revision, count, a 6-byte authority and at most 15 sub-authorities.
constexpr DWORD kMaxSidBytes = 8 + 4 * 15;

// Reads "S-1-", a decimal identifier authority, then 1 to 15 decimal
// sub-authorities, each after a "-", into the binary SID at `sid` (*sidBytes
// its size). Every number is "0" or starts with 1-9 and is at most
// 4294967295; "S" is upper case, and nothing may follow the last number.
// False for anything else, with `sid` left unspecified. The text is never
// corrected: what is read writes back as exactly the text that was given.
bool ReadSidString(const WCHAR* text, BYTE sid[kMaxSidBytes], DWORD* sidBytes);
