#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ApiRet FileLock::acquire(const std::string& path) {
  release();
  // Without blocking: a FIFO placed under the name must not hang the start.
  // Owner-only, and only a file of this user: a lock file that someone else
  // may open could be locked by them to keep the daemon from starting.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return MapErrno(errno);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const ApiRet code = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : MapErrno(errno);
    ::close(fd);
    return code;
  }
  fd_ = fd;
  return NO_ERROR;
}

ApiRet FileLock::acquireInPlaceOf(const std::string& path) {
  ApiRet rc = acquire(path);
  if (rc == NO_ERROR || rc == ERROR_SHARING_VIOLATION) return rc;
  const std::string fresh = path + "." + std::to_string(::getpid()) + ".new";
  (void)::unlink(fresh.c_str());
  FileLock made;
  if (ApiRet own = made.acquire(fresh); own != NO_ERROR) {
    (void)::unlink(fresh.c_str());
    return own;
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    const ApiRet code = MapErrno(errno);
    (void)::unlink(fresh.c_str());
    return code;
  }
  // Two daemons that replaced the same foreign file at once: the one whose
  // file is not at the name after all asks again, and finds the other's.
  struct stat atName, held;
  if (::lstat(path.c_str(), &atName) != 0 || ::fstat(made.fd_, &held) != 0 || atName.st_ino != held.st_ino ||
      atName.st_dev != held.st_dev) {
    return acquire(path);
  }
  *this = std::move(made);
  return NO_ERROR;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
