/*
 * Maps errno values to platform codes with one stateless switch; where several share a code, the
 * result no longer tells which one occurred.
 */
#include "platform/os_error.h"

#include <cerrno>

ApiRet MapErrno(int err) {
  switch (err) {
    case 0:
      return NO_ERROR;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    // Writing to a directory, changing a read-only file system and removing a folder that still
    // has entries count as refused access, like missing permission.
    case EISDIR:
    case EROFS:
    case ENOTEMPTY:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EOWNERDEAD:
      return ERROR_SEM_OWNER_DIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EPIPE:
    case ENOTCONN:
      return ERROR_PIPE_NOT_CONNECTED;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    default:
      // The errno stays recoverable by subtracting the base: EIO, 5 on Linux, becomes 10005.
      return kUnmappedErrnoBase + static_cast<ApiRet>(err);
  }
}
