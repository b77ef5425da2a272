/*
 * Carries out the file operations on POSIX calls and turns their errno values into ApiRet codes. A
 * File owns one descriptor: its opening methods close the old one first and store the new one only
 * after their checks, so a failed open leaves it closed. Opens of files that others may have
 * placed refuse a final link, do not block, and judge the file by fstat of the descriptor, so that
 * what was checked is what is then used. Copies create their target exclusively and remove it
 * again when a later step fails.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace {

// Asked for when a file is created; the umask still takes bits away, so 0644 under a umask of 077
// gives 0600.
constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0777;  // narrowed by the umask like any mkdir
constexpr size_t kCopyBlock = 64 * 1024;

// A NUL inside a path would silently cut it short at the kernel.
bool BadPath(const std::string& path) {
  // An empty path is refused as well. FullPathName takes an empty path as the current directory
  // and so makes its own check for NUL.
  return path.empty() || path.find('\0') != std::string::npos;
}

// ENOENT means either the file or a directory on its way is missing; the
// callers tell the two apart (2 or 3).
ApiRet NotFoundCode(const std::string& path) {
  // Looks at the folder part: for "/a/b/f" it is "/a/b", for "/f" it is "/". If that is a
  // directory, only the file is missing; a name without a slash lies in the current directory,
  // which needs no look.
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// The error comes in as a value because the stat in NotFoundCode may change errno.
ApiRet PathError(int err, const std::string& path) {
  return err == ENOENT ? NotFoundCode(path) : MapErrno(err);
}

// A write may take only part of the data, so the loop goes on from where it stopped: 10 bytes of
// which 4 were taken leave p four further and size 6. Size 0 succeeds without a system call.
ApiRet WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    // Nothing was written and errno says nothing; trying again could loop without end.
    if (n == 0) return ERROR_DISK_FULL;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return NO_ERROR;
}

// Closes a descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so that a caller can close the descriptor itself and see the result
  // without the destructor closing it again.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Rename that fails when the target exists, for file systems without
// RENAME_NOREPLACE: a hard link cannot replace anything either.
ApiRet MoveByLink(const std::string& from, const std::string& to) {
  // link fails with EEXIST when the target name is taken, which gives the no-replace rule without
  // a separate look. Until the unlink below the file has both names, so it is never without one.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return NO_ERROR;
    // The old name could not be removed, so the new one is taken back and the file stays where it
    // was. The error is saved first, since that unlink may change errno.
    int err = errno;
    ::unlink(to.c_str());
    return MapErrno(err);
  }
  int err = errno;
  if (err == EEXIST) return ERROR_ACCESS_DENIED;
  if (err != EPERM && err != EOPNOTSUPP) return PathError(err, from);
  // Directories and file systems without hard links: check, then rename.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return ERROR_ACCESS_DENIED;
  if (::rename(from.c_str(), to.c_str()) == 0) return NO_ERROR;
  return PathError(errno, from);
}

ApiRet CopyBytes(int in, int out) {
  // Allocated without throwing, so that a lack of memory is answered as a code like the other
  // failures.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
  if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), kCopyBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    if (n == 0) return NO_ERROR;
    ApiRet rc = WriteAll(out, buffer.get(), static_cast<size_t>(n));
    if (rc != NO_ERROR) return rc;
  }
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), openedSize_(std::exchange(other.openedSize_, std::nullopt)) {}

// The file held so far is closed before the other's descriptor is taken over. Without the self
// check, assigning a File to itself would close its own descriptor.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    openedSize_ = std::exchange(other.openedSize_, std::nullopt);
  }
  return *this;
}

namespace {

// An open may be interrupted by a signal, on a slow file system for instance, and is then simply
// repeated. The mode counts only when the flags hold O_CREAT, and `at` only for a relative path.
int OpenRetrying(const std::string& path, int flags, int at = AT_FDCWD) {
  int fd;
  do {
    fd = ::openat(at, path.c_str(), flags, kFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reading a file leaves its access time alone, so that taking in a job file
// does not make the file system write its inode. Only the file's owner (or
// root) may ask for that; once refused, it is not asked again.
int OpenForReading(int at, const std::string& path, int flags) {
  // Shared by all threads of the process. Relaxed order is enough because the flag guards no other
  // data: a thread that sees the old value merely makes one more refused attempt.
  static std::atomic<bool> noAtime{true};
  if (!noAtime.load(std::memory_order_relaxed)) return OpenRetrying(path, flags, at);
  int fd = OpenRetrying(path, flags | O_NOATIME, at);
  if (fd < 0 && errno == EPERM) {
    noAtime.store(false, std::memory_order_relaxed);
    fd = OpenRetrying(path, flags, at);
  }
  return fd;
}

}  // namespace

// The action chooses only the creation flags: kExistingOnly adds none, so a missing file fails
// with ENOENT, while O_EXCL makes kCreateNew fail on an existing name, even on a dangling link.
// kAppend uses O_APPEND, with which the kernel moves to the end as part of each write.
ApiRet File::open(const std::string& path, OpenAction action, OpenAccess access) {
  close();
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  int flags = O_CLOEXEC | O_NOCTTY | (access == OpenAccess::kRead ? O_RDONLY : O_WRONLY);
  if (access == OpenAccess::kAppend) flags |= O_APPEND;
  if (action == OpenAction::kCreateOrOpen) flags |= O_CREAT;
  if (action == OpenAction::kCreateNew) flags |= O_CREAT | O_EXCL;
  int fd = access == OpenAccess::kRead ? OpenForReading(AT_FDCWD, path, flags) : OpenRetrying(path, flags);
  if (fd < 0) return PathError(errno, path);
  // A directory opens for reading on this system, but it is not a file.
  struct stat st;
  // A failed fstat does not fail the open; it only leaves sizeAtOpen without a value, and
  // readCapped then starts with a room of its own choice.
  const bool known = ::fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  fd_ = fd;
  if (known) openedSize_ = static_cast<uint64_t>(st.st_size);
  return NO_ERROR;
}

namespace {

FileFacts FactsOf(const struct stat& st) {
  FileFacts facts;
  facts.kind = S_ISREG(st.st_mode) ? FileFacts::Kind::kRegular
               : S_ISLNK(st.st_mode) ? FileFacts::Kind::kLink
                                     : FileFacts::Kind::kOther;
  facts.owner = static_cast<uint32_t>(st.st_uid);
  facts.group = static_cast<uint32_t>(st.st_gid);
  // Keeps the permission, set-ID and sticky bits and drops the file type, which `kind` already
  // tells.
  facts.mode = static_cast<uint32_t>(st.st_mode & 07777);
  facts.size = static_cast<uint64_t>(st.st_size);
  facts.links = static_cast<uint64_t>(st.st_nlink);
  facts.device = static_cast<uint64_t>(st.st_dev);
  facts.inode = static_cast<uint64_t>(st.st_ino);
  // Seconds and nanoseconds become one number that compares directly: 2 s and 5 ns give
  // 2000000005. The cast comes first so that the product is computed in 64 bits.
  facts.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  facts.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return facts;
}

}  // namespace

ApiRet File::openPlaced(const std::string& path, FileFacts& facts) {
  close();
  facts = FileFacts{};
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  return openPlacedAt(AT_FDCWD, path, facts);
}

ApiRet File::openPlacedAt(int at, const std::string& path, FileFacts& facts) {
  close();
  facts = FileFacts{};
  // With O_NONBLOCK a FIFO opens for reading at once even without a writer, and the fstat check
  // below then turns it away.
  int fd = OpenForReading(at, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    // O_NOFOLLOW answers ELOOP for a link at the end of the path.
    if (err == ELOOP) {
      facts.kind = FileFacts::Kind::kLink;
      return ERROR_ACCESS_DENIED;
    }
    struct stat st;
    // The open failed for another reason, such as missing rights or a socket, so the facts are
    // taken from the name instead. They serve only to tell the caller what is there; ENOENT leaves
    // them at kMissing.
    if (err != ENOENT && ::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) facts = FactsOf(st);
    // Within an open folder only the file can be missing.
    return err == ENOENT && at != AT_FDCWD ? ERROR_FILE_NOT_FOUND : PathError(err, path);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return MapErrno(err);
  }
  // The facts are filled before the kind is checked, so a caller that is refused still learns what
  // it ran into.
  facts = FactsOf(st);
  if (facts.kind != FileFacts::Kind::kRegular) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  fd_ = fd;
  openedSize_ = facts.size;
  return NO_ERROR;
}

// Works on the descriptor already in fd_ and closes it on every failure, so a File that fails this
// check is no longer open. On success openedSize_ is set as openPlaced sets it, and readCapped can
// follow directly.
ApiRet File::checkHandedOver(FileFacts& facts) {
  facts = FileFacts{};
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    close();
    return MapErrno(err);
  }
  facts = FactsOf(st);
  // The sender may have read part of it, or left the offset anywhere.
  if (facts.kind != FileFacts::Kind::kRegular || ::lseek(fd_, 0, SEEK_SET) != 0) {
    close();
    return ERROR_ACCESS_DENIED;
  }
  openedSize_ = facts.size;
  return NO_ERROR;
}

// Repeats short reads until the buffer is full or the file ends, so got < size with NO_ERROR means
// the end was reached; readCapped relies on that. On an error, `got` still counts the bytes that
// arrived before it.
ApiRet File::read(void* buffer, size_t size, size_t& got) {
  got = 0;
  char* p = static_cast<char*>(buffer);
  // Like the system read of a file: short only at the end of the file.
  while (got < size) {
    ssize_t n = ::read(fd_, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return NO_ERROR;
}

ApiRet File::write(const void* data, size_t size) { return WriteAll(fd_, data, size); }

ApiRet File::truncate(uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet File::seekEnd() {
  if (::lseek(fd_, 0, SEEK_END) < 0) return MapErrno(errno);
  return NO_ERROR;
}

// Forgetting the size at open matters for readCapped: with a file of 100 bytes, an offset of 90
// and a cap of 20, the old size would refuse a read of only 10 bytes.
ApiRet File::seekTo(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return MapErrno(errno);
  openedSize_.reset();  // the cap counts what is read from here on
  return NO_ERROR;
}

ApiRet File::identity(uint64_t& inode) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return MapErrno(errno);
  inode = static_cast<uint64_t>(st.st_ino);
  return NO_ERROR;
}

ApiRet File::facts(FileFacts& facts) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return MapErrno(errno);
  facts = FactsOf(st);
  return NO_ERROR;
}

ApiRet QueryFileFacts(const std::string& path, FileFacts& facts) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return MapErrno(errno);
  facts = FactsOf(st);
  return NO_ERROR;
}

ApiRet QueryFileIdentity(const std::string& path, uint64_t& inode) {
  FileFacts facts;
  if (ApiRet rc = QueryFileFacts(path, facts); rc != NO_ERROR) return rc;
  inode = facts.inode;
  return NO_ERROR;
}

ApiRet File::addStickyBit() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return MapErrno(errno);
  // fchmod sets the whole mode, so the present bits are read first and passed along with the new
  // one.
  if (::fchmod(fd_, (st.st_mode & 07777) | S_ISVTX) != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet File::size(uint64_t& bytes) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return MapErrno(errno);
  bytes = static_cast<uint64_t>(st.st_size);
  return NO_ERROR;
}

ApiRet File::giveTo(uint32_t owner, uint32_t group) {
  if (::fchown(fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet File::setAccess(std::optional<uint32_t> mode, std::optional<uint32_t> group) {
  // An owner of -1 leaves the owner unchanged. The group goes first because a change of group may
  // clear the set-ID bits, which a mode set afterwards restores. If the mode then fails, the new
  // group stays.
  if (group && ::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(*group)) != 0) return MapErrno(errno);
  if (mode && ::fchmod(fd_, static_cast<mode_t>(*mode)) != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet File::sync() {
  if (::fsync(fd_) != 0) return MapErrno(errno);
  return NO_ERROR;
}

// May be called on a closed File, where it only clears the size. fd_ is set to -1 before the
// system call, so the number is not closed a second time after the system may have reused it.
void File::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  openedSize_.reset();
}

static_assert(kMaxPath == PATH_MAX - 1, "paths as long as the system allows");

ApiRet QueryFreeSpace(const std::string& path, uint64_t& bytes) {
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0) return MapErrno(errno);
  // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it counts in: 1000
  // blocks of 4096 bytes give 4096000.
  bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return NO_ERROR;
}

// One byte more than the cap means the file is longer than its cap (it may
// have grown since it was looked at).
ApiRet File::readCapped(size_t cap, std::string& text) {
  // A file known to be too long is refused before any memory is taken or any byte read.
  if (openedSize_ && *openedSize_ > cap) return ERROR_BUFFER_OVERFLOW;
  // Room for the size the open saw and one byte more, which tells a file
  // that grew since; the room grows (up to one byte past the cap) only then.
  std::string bytes;
  size_t got = 0;
  // For a file of 10 bytes the room is 11: the read gets 10, less than the room, which proves the
  // end in one round. When the size is unknown, it starts at 4096 bytes or one past the cap,
  // whichever is less.
  size_t room = openedSize_ ? static_cast<size_t>(*openedSize_) + 1 : std::min<size_t>(cap + 1, 4096);
  for (;;) {
    try {
      bytes.resize(room);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    size_t more = 0;
    ApiRet rc = read(bytes.data() + got, room - got, more);
    if (rc != NO_ERROR) return rc;
    got += more;
    if (got > cap) return ERROR_BUFFER_OVERFLOW;
    if (got < room) break;
    // The room was filled, so there may be more. If a file of 10 bytes has grown to 30 under a cap
    // of 100, the room goes 11, 22, 44 and the third round ends it; the limit of cap + 1 leaves
    // just the byte that shows an excess.
    room = std::min(cap + 1, room * 2);
  }
  // Cuts off the unused room. `text` is assigned only here, so a failed read leaves the caller's
  // string as it was.
  bytes.resize(got);
  text = std::move(bytes);
  return NO_ERROR;
}

ApiRet ReadPlacedFile(const std::string& path, size_t cap, std::string& text, FileFacts& facts) {
  File file;
  ApiRet rc = file.openPlaced(path, facts);
  if (rc != NO_ERROR) return rc;
  return file.readCapped(cap, text);
}

ApiRet CopyPlacedFile(const std::string& from, const std::string& to, size_t cap, uint32_t modeMask,
                      uint32_t addedBits) {
  if (BadPath(to)) return ERROR_INVALID_PARAMETER;
  File in;
  FileFacts facts;
  ApiRet rc = in.openPlaced(from, facts);
  if (rc != NO_ERROR) return rc;
  return CopyOpenFile(in, facts, to, cap, modeMask, addedBits);
}

ApiRet CopyOpenFile(File& from, const FileFacts& facts, const std::string& to, size_t cap, uint32_t modeMask,
                    uint32_t addedBits) {
  if (BadPath(to)) return ERROR_INVALID_PARAMETER;
  std::string text;
  // The whole source is read before the target is created, so a file over the cap or a read error
  // leaves nothing at `to`. Reading starts at the present offset, hence the need for a File that
  // stands at its start.
  ApiRet rc = from.readCapped(cap, text);
  if (rc != NO_ERROR) return rc;
  // An original of 0664 with a mask of 0600 and added bits 01000 gives 01600. The added bits are
  // not subject to the mask.
  const mode_t mode = static_cast<mode_t>((facts.mode & modeMask) | addedBits);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (out.get() < 0) return errno == EEXIST ? ERROR_ACCESS_DENIED : PathError(errno, to);
  // The umask may only narrow the mode; fchmod keeps the copy's bits exact.
  (void)::fchmod(out.get(), mode);
  rc = WriteAll(out.get(), text.data(), text.size());
  if (rc == NO_ERROR) {
    // Both access and modification time become the original's modification time, split back into
    // seconds and nanoseconds: 2000000005 gives 2 and 5. This follows the writing, which would set
    // the time anew.
    struct timespec times[2] = {{facts.modifiedNs / 1000000000, facts.modifiedNs % 1000000000},
                                {facts.modifiedNs / 1000000000, facts.modifiedNs % 1000000000}};
    ::futimens(out.get(), times);
    // Some file systems report a failed write only at close, so its result decides whether the
    // copy counts.
    if (::close(out.release()) != 0) rc = MapErrno(errno);
  }
  if (rc != NO_ERROR) ::unlink(to.c_str());  // never leave half a file behind
  return rc;
}

// Because lstat looks at the link itself, a dangling link is kLink here, while QueryPathExists
// follows it and finds nothing.
FileFacts::Kind QueryPathKind(const std::string& path) {
  struct stat st;
  if (BadPath(path) || ::lstat(path.c_str(), &st) != 0) return FileFacts::Kind::kMissing;
  return FactsOf(st).kind;
}

ApiRet QueryPathExists(const std::string& path) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathError(errno, path);
  return NO_ERROR;
}

ApiRet QueryFileSize(const std::string& path, uint64_t& bytes) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return PathError(errno, path);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  bytes = static_cast<uint64_t>(st.st_size);
  return NO_ERROR;
}

namespace {

// Opens a regular file that someone else may have placed or swapped: never
// through a link at the end of the path, never waiting on a FIFO. A link, or
// anything but a regular file, is access denied; `fd` is open only on success.
ApiRet OpenRegularNoFollow(const std::string& path, int& fd, struct stat& st) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : PathError(errno, path);
  // Checked on the descriptor, so swapping the file at the path after the open changes nothing. On
  // success the caller owns `fd` and must close it; `st` holds what this fstat saw.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return NO_ERROR;
  ::close(fd);
  fd = -1;
  return ERROR_ACCESS_DENIED;
}

}  // namespace

ApiRet QueryFileSizeNoFollow(const std::string& path, uint64_t& bytes) {
  int fd = -1;
  struct stat st;
  if (ApiRet rc = OpenRegularNoFollow(path, fd, st); rc != NO_ERROR) return rc;
  ::close(fd);
  bytes = static_cast<uint64_t>(st.st_size);
  return NO_ERROR;
}

ApiRet DeleteFile(const std::string& path) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  if (::unlink(path.c_str()) != 0) return PathError(errno, path);
  return NO_ERROR;
}

ApiRet MoveFile(const std::string& from, const std::string& to) {
  if (BadPath(from) || BadPath(to)) return ERROR_INVALID_PARAMETER;
  // The kernel checks the target and renames in one step, so a file that appears at `to` in
  // between cannot be overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return NO_ERROR;
  }
  int err = errno;
  if (err == EEXIST) return ERROR_ACCESS_DENIED;
  // The file system or the kernel does not know RENAME_NOREPLACE.
  if (err == EINVAL || err == ENOSYS) return MoveByLink(from, to);
  if (err == ENOENT) {
    struct stat st;
    // ENOENT does not say which path is at fault. If the source is there, the target's folder must
    // be the missing part; lstat also counts a dangling link as a source that is there.
    return ::lstat(from.c_str(), &st) == 0 ? NotFoundCode(to) : NotFoundCode(from);
  }
  return MapErrno(err);
}

ApiRet ReplaceFile(const std::string& from, const std::string& to) {
  if (BadPath(from) || BadPath(to)) return ERROR_INVALID_PARAMETER;
  if (::rename(from.c_str(), to.c_str()) == 0) return NO_ERROR;
  int err = errno;
  return err == ENOENT ? NotFoundCode(from) : MapErrno(err);
}

ApiRet CopyFile(const std::string& from, const std::string& to) {
  if (BadPath(from) || BadPath(to)) return ERROR_INVALID_PARAMETER;
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.get() < 0) return PathError(errno, from);
  struct stat st;
  // Taken before the copying, since reading may change the access time that is handed to the copy
  // below.
  if (::fstat(in.get(), &st) != 0) return MapErrno(errno);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // O_EXCL refuses an existing target, a link included. The copy gets kFileMode under the umask,
  // not the original's permission bits.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kFileMode));
  if (out.get() < 0) return errno == EEXIST ? ERROR_ACCESS_DENIED : PathError(errno, to);
  ApiRet rc = CopyBytes(in.get(), out.get());
  if (rc == NO_ERROR) {
    // The copy keeps the original's modification time, as a copy command does.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    // The descriptor is released first, so that the destructor does not close it again, and an
    // error that shows only at close removes the copy.
    if (::close(out.release()) != 0) rc = MapErrno(errno);
  }
  if (rc != NO_ERROR) ::unlink(to.c_str());  // never leave half a file behind
  return rc;
}

ApiRet CreateDir(const std::string& path) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  if (::mkdir(path.c_str(), kDirMode) == 0) return NO_ERROR;
  if (errno == EEXIST) return ERROR_ACCESS_DENIED;
  return PathError(errno, path);
}

ApiRet SyncDirectory(const std::string& path) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  // O_DIRECTORY makes the open fail for anything that is not a directory.
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return PathError(errno, path);
  if (::fsync(dir.get()) != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet SetFileMode(const std::string& path, uint32_t mode) {
  int fd = -1;
  struct stat st;
  if (ApiRet rc = OpenRegularNoFollow(path, fd, st); rc != NO_ERROR) return rc;
  Fd file(fd);
  // Changing the mode needs no write access to the file, so the read-only descriptor is enough;
  // the process must still be able to read the file and own it or be privileged.
  if (::fchmod(file.get(), static_cast<mode_t>(mode & 07777)) != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet DropModeBits(const std::string& path, uint32_t bits) {
  int fd = -1;
  struct stat st;
  if (ApiRet rc = OpenRegularNoFollow(path, fd, st); rc != NO_ERROR) return rc;
  Fd file(fd);
  const mode_t mode = st.st_mode & 07777;
  // Returning early also leaves the file's change time alone. Otherwise a mode of 01644 with bits
  // 01000 becomes 0644.
  if ((mode & bits) == 0) return NO_ERROR;
  if (::fchmod(file.get(), mode & ~static_cast<mode_t>(bits)) != 0) return MapErrno(errno);
  return NO_ERROR;
}

// Whatever cannot be determined counts as writable by others, so false is a positive finding. A
// folder of root with mode 0755 gives false, with 0775 or 01777 true: the sticky bit is not taken
// into account.
bool OthersMayWriteFolder(const std::string& path) {
  if (BadPath(path)) return true;
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) return true;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  if (BadPath(a) || BadPath(b)) return false;
  struct stat first, second;
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return S_ISDIR(first.st_mode) && S_ISDIR(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

ApiRet ResolvedPath(const std::string& path, std::string& resolved, size_t limit) {
  if (BadPath(path)) return ERROR_INVALID_PARAMETER;
  // Given no buffer, realpath allocates one of the size it needs, which must go back through free.
  // The limit is checked on the resolved path, which may be longer than the one given.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return PathError(errno, path);
  std::string result = real.get();
  if (result.size() > limit) return ERROR_FILENAME_EXCED_RANGE;
  resolved = std::move(result);
  return NO_ERROR;
}

ApiRet FullPathName(const std::string& path, std::string& full, size_t limit) {
  if (path.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  std::string source;
  // A leading backslash counts as absolute too, since the loop below treats both separators alike.
  // An empty path gives the current directory itself.
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return MapErrno(errno);
    source = cwd.get();
    source += '/';
  }
  source += path;

  std::string result;
  result.reserve(source.size() + 1);
  size_t pos = 0;
  // Builds the result part by part, each with a slash before it: "/a/./b//../c" goes through "/a"
  // and "/a/b", back to "/a", and ends as "/a/c". A trailing separator yields no part and so
  // disappears.
  while (pos < source.size()) {
    size_t end = source.find_first_of("/\\", pos);
    if (end == std::string::npos) end = source.size();
    std::string_view part(source.data() + pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." of the root is the root.
      size_t slash = result.find_last_of('/');
      // Cuts off the last part with its slash: "/a/b" becomes "/a", and "/a" becomes empty. An
      // already empty result stays empty.
      result.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    result += '/';
    result += part;
  }
  // Nothing is left for the root itself or when ".." removed every part.
  if (result.empty()) result = "/";
  if (result.size() > limit) return ERROR_FILENAME_EXCED_RANGE;
  full = std::move(result);
  return NO_ERROR;
}
