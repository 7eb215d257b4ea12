#include "platform/host/file_errors.h"

#include <cerrno>

NTSTATUS StatusFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:    // a symbolic link where the folder, the store or its lock should be
    case ENOTDIR:  // something else where the folder should be
    case EISDIR:   // a folder where the lock or the temporary should be
    case EEXIST:
      return STATUS_ACCESS_DENIED;
    case ENOENT:  // a missing folder above the store's
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case ENAMETOOLONG:
      return STATUS_OBJECT_NAME_INVALID;
    case EMFILE:
    case ENFILE:
      return STATUS_TOO_MANY_OPENED_FILES;
    case EIO:
      return STATUS_IO_DEVICE_ERROR;
    case ENOSPC:
    case EDQUOT:
      return STATUS_DISK_FULL;
    case EFBIG:  // past the file-size limit (RLIMIT_FSIZE)
      return STATUS_FILE_TOO_LARGE;
    case ENOMEM:
      return STATUS_NO_MEMORY;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}
