// LSA status to Win32 error code, for the statuses this platform produces.
#include "platform/host/file_errors.h"
#include "platform/security_authority.h"

namespace {

// Pairs one status with the Win32 code the tool reports for it.
struct StatusCode {
  NTSTATUS status;
  ULONG code;
};

// Each status is named once, so the order of entries never changes an answer; a status the
// platform returns that is missing here reaches the caller as ERROR_MR_MID_NOT_FOUND.
const StatusCode kStatusCodes[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_NO_SUCH_PRIVILEGE, ERROR_NO_SUCH_PRIVILEGE},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_NONE_MAPPED, ERROR_NONE_MAPPED},
    {STATUS_INTERNAL_DB_CORRUPTION, ERROR_INTERNAL_DB_CORRUPTION},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_DISK_FULL, ERROR_DISK_FULL},
    {STATUS_LOCK_NOT_GRANTED, ERROR_LOCK_VIOLATION},
    {STATUS_FILE_TOO_LARGE, ERROR_FILE_TOO_LARGE},
    {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    {STATUS_TOO_MANY_OPENED_FILES, ERROR_TOO_MANY_OPEN_FILES},
    {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
};

}  // namespace

// Scans the table in order and returns the first match: STATUS_LOCK_NOT_GRANTED, for one, gives
// ERROR_LOCK_VIOLATION, 33.
ULONG LsaNtStatusToWinError(NTSTATUS status) {
  for (const StatusCode& entry : kStatusCodes) {
    if (entry.status == status) return entry.code;
  }
  return ERROR_MR_MID_NOT_FOUND;  // as Windows answers a status it has no code for
}
