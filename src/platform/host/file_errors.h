// The host's file errors as statuses: the statuses the store's system calls
// can end in beyond those the logic names, and their Win32 codes, as
// LsaNtStatusToWinError answered under Wine 8. Windows' own answer was seen
// for STATUS_UNSUCCESSFUL alone (31, as under Wine).
#pragma once

#include "platform/security_authority.h"

constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = StatusFromBits(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = StatusFromBits(0xC000003A);
constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = StatusFromBits(0xC000011F);
constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = StatusFromBits(0xC0000185);

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_GEN_FAILURE = 31;  // STATUS_UNSUCCESSFUL's
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_IO_DEVICE = 1117;

// The status of a failed file call: an errno without a status of its own is
// STATUS_UNSUCCESSFUL, which still has a text.
NTSTATUS StatusFromErrno(int error);
