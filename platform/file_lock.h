// An exclusive lock of one file (flock), held from `acquire` until `release`
// or the object's end. The kernel drops the lock with the last descriptor,
// so a process that crashed never leaves a stale lock behind; the descriptor
// is not inherited by started programs. Belongs to one thread at a time.
#pragma once

#include <string>

#include "platform/os_error.h"

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  // Creates the file when missing (never through a symbolic link, 0600) and
  // takes the lock without waiting: 0; ERROR_SHARING_VIOLATION while another
  // open of the file holds it; ERROR_ACCESS_DENIED for a link, a file that is
  // not regular, not this user's or open to others; else the system's code.
  [[nodiscard]] ApiRet acquire(const std::string& path);
  // The same where others may write the folder: whatever is at `path` and is
  // not this user's lock file (someone else's file, which they may hold
  // locked, a link, a FIFO) is replaced by a new lock file, made and locked
  // under a name of its own first, then renamed into place. Fails only when
  // another holder has this user's lock file locked (ERROR_SHARING_VIOLATION)
  // or the thing in the way cannot be replaced.
  [[nodiscard]] ApiRet acquireInPlaceOf(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
