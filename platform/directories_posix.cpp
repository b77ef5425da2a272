/*
 * Searches a directory for regular files that match a name pattern, and does the file work of the
 * daemon inside folders held open by descriptor. The search parses its pattern once, keeps the
 * directory stream in a State object and reads on from there at the next call. DirHandle starts at
 * a root opened by path and reaches children with openat-style calls on one name at a time, so a
 * folder renamed meanwhile does not lead the work elsewhere. Its methods share two habits: names
 * are checked by BadName before use, and links are refused or handled as entries themselves, not
 * followed.
 */
#include "platform/directories.h"

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <cerrno>
#include <string_view>

namespace {

// Folds only A to Z, whatever the locale: 'J' (74) becomes 'j' (106). Bytes above 127, as in UTF-8
// names, must match exactly.
bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The open directory and the two halves of the name pattern around its `*`
// (a pattern without `*` names one file).
struct DirSearch::State {
  DIR* dir = nullptr;
  // Without a `*`, head holds the whole name and tail stays empty.
  std::string head;
  std::string tail;
  bool star = false;
  // Names of matching links met by the current call; findNext clears the list when it starts.
  std::vector<std::string> links;

  ~State() {
    if (dir) ::closedir(dir);
  }

  bool matches(std::string_view name) const {
    if (!star) return EqualNoCaseAscii(name, head);
    // Keeps head and tail from overlapping in a short name: for "ab*ba" the name "aba" has 3
    // characters, fewer than 2 + 2, and is refused although it both begins with "ab" and ends with
    // "ba".
    if (name.size() < head.size() + tail.size()) return false;
    return EqualNoCaseAscii(name.substr(0, head.size()), head) &&
           EqualNoCaseAscii(name.substr(name.size() - tail.size()), tail);
  }

  // Regular files only: symbolic links are not followed, so a link is never
  // handed out (neither to a file nor to a directory); it is noted.
  bool isRegularFile(const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    bool link = entry->d_type == DT_LNK;
    bool regular = false;
    // Some file systems do not give the type with the entry, so the inode is asked. An entry that
    // has vanished since it was read counts as no match.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      link = S_ISLNK(st.st_mode);
      regular = S_ISREG(st.st_mode);
    }
    if (link) links.emplace_back(entry->d_name);
    return regular;
  }
};

DirSearch::DirSearch() = default;

// Defined here, where State is complete, because unique_ptr must be able to delete it.
DirSearch::~DirSearch() = default;

void DirSearch::close() { state_.reset(); }

const std::vector<std::string>& DirSearch::skippedLinks() const {
  // Static, so that the reference handed out without a search stays valid after the call.
  static const std::vector<std::string> kNone;
  return state_ ? state_->links : kNone;
}

ApiRet DirSearch::findFirst(const std::string& pattern, Names& names, size_t& count) {
  close();
  count = 0;
  if (pattern.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  size_t slash = pattern.find_last_of("/\\");
  std::string directory;
  std::string name;
  if (slash == std::string::npos) {
    directory = ".";
    name = pattern;
  } else {
    // A separator at position 0 is the root itself; cutting there would leave an empty path.
    directory = slash == 0 ? std::string("/") : pattern.substr(0, slash);
    name = pattern.substr(slash + 1);
  }
  for (char& c : directory) {
    if (c == '\\') c = '/';
  }
  auto state = std::make_unique<State>();
  size_t star = name.find('*');
  if (star != std::string::npos) {
    // One `*` at most, since matching knows just one head and one tail.
    if (name.find('*', star + 1) != std::string::npos) return ERROR_INVALID_PARAMETER;
    state->star = true;
    state->head = name.substr(0, star);
    state->tail = name.substr(star + 1);
  } else {
    state->head = name;
  }
  if (name.empty()) return ERROR_INVALID_PARAMETER;

  state->dir = ::opendir(directory.c_str());
  if (!state->dir) {
    int err = errno;
    // The directory is the path part of the pattern.
    return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapErrno(err);
  }
  // Stored once the directory is open, so findNext may rely on a non-null stream whenever state_
  // is set.
  state_ = std::move(state);
  return findNext(names, count);
}

ApiRet DirSearch::findNext(Names& names, size_t& count) {
  count = 0;
  if (!state_) return ERROR_INVALID_HANDLE;
  state_->links.clear();
  while (count < kNamesPerCall) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each read because the fstatat in isRegularFile may have set it.
    errno = 0;
    const dirent* entry = ::readdir(state_->dir);
    if (!entry) {
      // With names already collected, the call hands those out instead of the error.
      if (errno != 0 && count == 0) return MapErrno(errno);
      break;
    }
    if (entry->d_name[0] == '.') continue;  // hidden, and the . and .. entries
    // The pattern is tested first, so links that do not match are not noted and fstatat is spared
    // for them.
    if (!state_->matches(entry->d_name) || !state_->isRegularFile(entry)) continue;
    names[count++] = entry->d_name;
  }
  return count == 0 ? ERROR_NO_MORE_FILES : NO_ERROR;
}

namespace {

constexpr mode_t kFolderMode = 0777;  // narrowed by the umask
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kFileMode = 0644;

// Tells whether a name is anything but one plain component. A slash or ".." could lead out of the
// open folder, and a NUL would cut the name short at c_str(), so that another file than the one
// asked for would be touched.
bool BadName(const std::string& name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// errno of an open or rename that refuses to follow a link, as a code.
ApiRet NoFollowError(int err) {
  // With O_NOFOLLOW a link fails with ELOOP, or with ENOTDIR when O_DIRECTORY is given as well;
  // EISDIR comes from opening a folder for writing.
  if (err == ELOOP || err == ENOTDIR || err == EISDIR) return ERROR_DIRECTORY;
  if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
  return MapErrno(err);
}

int OpenFolderAt(int at, const char* name) {
  int fd;
  do {
    // O_NOFOLLOW guards the last component only, which is enough here because callers pass a
    // single name or ".".
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Removes everything inside the open folder `fd`, then closes it.
ApiRet EmptyFolder(int fd) {
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Taken before close, which may change errno.
    ApiRet rc = MapErrno(errno);
    ::close(fd);
    return rc;
  }
  ApiRet rc = NO_ERROR;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Tried as a file first: this removes a link itself and leaves its target alone. A folder is
    // refused with EISDIR on Linux, or EPERM as POSIX has it, and is then emptied by recursion,
    // which holds one descriptor open per level.
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      rc = MapErrno(errno);
      // One entry that cannot be removed does not stop the rest; the code of the last failure is
      // what remains.
      continue;
    }
    int child = OpenFolderAt(::dirfd(dir), name.c_str());
    if (child < 0 || EmptyFolder(child) != NO_ERROR || ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) {
      rc = MapErrno(errno);
    }
  }
  ::closedir(dir);
  return rc;
}

}  // namespace

bool IsFolderWithoutLinks(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Zeroed because openat2 refuses a structure with unknown bits or fields set.
  struct open_how how = {};
  // O_PATH only locates the folder, so no read permission on it is needed.
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  // Also taken where the kernel does not have openat2, so the answer there is false.
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

bool PathIsFolder(const std::string& path, uint64_t device, uint64_t inode) {
  struct stat st;
  // Device and inode together name one folder; an inode number alone may occur again on another
  // file system.
  return path.find('\0') == std::string::npos && ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode) && static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

ApiRet DirHandle::identity(uint64_t& device, uint64_t& inode) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return MapErrno(errno);
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return NO_ERROR;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, otherwise both destructors would close it, the second
// perhaps hitting an unrelated file that had got the same number.
DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

ApiRet DirHandle::openRoot(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  int fd;
  do {
    // Unlike the opening of children, this follows links in the path.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(errno);
  *this = DirHandle();
  // The new folder is taken over after the open succeeded, so a failure leaves the handle on its
  // former folder.
  fd_ = fd;
  path_ = path;
  return NO_ERROR;
}

ApiRet DirHandle::openChild(const std::string& name, bool create, DirHandle& child) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  // EEXIST is no failure: the open below decides whether what is there is a folder.
  if (create && ::mkdirat(fd_, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return MapErrno(errno);
  int fd = OpenFolderAt(fd_, name.c_str());
  if (fd < 0) return NoFollowError(errno);
  child = DirHandle();
  child.fd_ = fd;
  // Adds a separator unless one is there: "/q" and "jobs" give "/q/jobs", while "/" and "q" give
  // "/q".
  child.path_ = path_ + (path_.empty() || path_.back() == '/' ? "" : "/") + name;
  return NO_ERROR;
}

ApiRet DirHandle::openPrivateChild(const std::string& name, DirHandle& child) const {
  bool made = false;
  return openPrivateChild(name, child, made);
}

ApiRet DirHandle::openPrivateChild(const std::string& name, DirHandle& child, bool& made) const {
  made = false;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  if (::mkdirat(fd_, name.c_str(), kPrivateMode) == 0) {
    made = true;
    return openChild(name, false, child);
  }
  if (errno != EEXIST) return MapErrno(errno);
  // Opened into a local handle, so `child` stays as it was when the folder is refused.
  DirHandle opened;
  if (ApiRet rc = openChild(name, false, opened); rc != NO_ERROR) return rc;
  struct stat st;
  if (::fstat(opened.fd_, &st) != 0) return MapErrno(errno);
  // Checked on the open descriptor, so the answer is about this very folder and not whatever bears
  // the name by now. Mode 0750 leaves 050 under the mask 077 and is refused; 0700 leaves 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
  child = std::move(opened);
  return NO_ERROR;
}

// Only a folder is cleared away: removeTree answers ERROR_DIRECTORY for a file or link of that
// name, and that ends the call.
ApiRet DirHandle::makeFreshChild(const std::string& name, DirHandle& child) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  if (::mkdirat(fd_, name.c_str(), kPrivateMode) != 0) {
    if (errno != EEXIST) return MapErrno(errno);
    // What an earlier run left (it was killed, or its removal failed).
    if (ApiRet rc = removeTree(name); rc != NO_ERROR) return rc;
    // EEXIST is an error this time, so a folder that someone else made in between is not taken for
    // the fresh one.
    if (::mkdirat(fd_, name.c_str(), kPrivateMode) != 0) return MapErrno(errno);
  }
  return openChild(name, false, child);
}

namespace {

// Renames `from` (relative to the folder `fromFd`) to `name` in `toFd`, as
// DirHandle::moveIn tells.
ApiRet MoveInto(int fromFd, const std::string& from, int toFd, const std::string& name, bool replace) {
  if (replace) {
    // Only a file is replaced; a link or folder in the way is reported.
    struct stat st;
    // A failed look, as when `name` does not exist, is no obstacle; the rename reports real
    // trouble.
    if (::fstatat(toFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) return ERROR_DIRECTORY;
  }
  // With RENAME_NOREPLACE the kernel checks and renames in one step, so a file that appears at the
  // last moment is not overwritten.
  int rc = ::renameat2(fromFd, from.c_str(), toFd, name.c_str(), replace ? 0 : RENAME_NOREPLACE);
  // ENOSYS means the kernel lacks the call, EINVAL that the file system does not support the flag.
  if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // Without RENAME_NOREPLACE: a hard link cannot replace anything either.
    rc = ::linkat(fromFd, from.c_str(), toFd, name.c_str(), 0);
    if (rc == 0) ::unlinkat(fromFd, from.c_str(), 0);
  }
  if (rc == 0) return NO_ERROR;
  if (errno == EEXIST) return ERROR_ACCESS_DENIED;
  if (errno == EXDEV) return ERROR_NOT_SAME_DEVICE;
  if (errno == EISDIR || errno == ENOTDIR) return ERROR_DIRECTORY;
  return errno == ENOENT ? ERROR_FILE_NOT_FOUND : MapErrno(errno);
}

}  // namespace

ApiRet DirHandle::moveIn(const std::string& from, const std::string& name, bool replace) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name) || from.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  // AT_FDCWD lets `from` be an absolute path or one relative to the working directory.
  return MoveInto(AT_FDCWD, from, fd_, name, replace);
}

ApiRet DirHandle::moveFrom(const DirHandle& source, const std::string& fromName, const std::string& name,
                           bool replace) const {
  if (fd_ < 0 || source.fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name) || BadName(fromName)) return ERROR_INVALID_PARAMETER;
  return MoveInto(source.fd_, fromName, fd_, name, replace);
}

ApiRet DirHandle::copyIn(const std::string& from, const std::string& name) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  File in;
  FileFacts facts;
  ApiRet rc = in.openPlaced(from, facts);
  if (rc != NO_ERROR) return rc;
  // "job1" is first written as ".job1.copy". The leading dot hides the unfinished copy from
  // DirSearch, and lying in the same folder lets it be renamed into place.
  const std::string fresh = "." + name + ".copy";
  (void)::unlinkat(fd_, fresh.c_str(), 0);
  File out;
  // O_EXCL insists on a new file; a leftover that the unlink above could not remove makes the open
  // fail.
  out.fd_ = ::openat(fd_, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kFileMode);
  if (out.fd_ < 0) return NoFollowError(errno);
  char buffer[64 * 1024];
  for (;;) {
    size_t got = 0;
    // Zero bytes read with no error is the end of the file, and rc is then NO_ERROR for the steps
    // below.
    if ((rc = in.read(buffer, sizeof buffer, got)) != NO_ERROR || got == 0) break;
    if ((rc = out.write(buffer, got)) != NO_ERROR) break;
  }
  out.close();
  // Within this folder, by its descriptor: only a file is replaced.
  struct stat st;
  if (rc == NO_ERROR && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    rc = ERROR_DIRECTORY;
  // The rename swaps the name in one step, so a reader finds either the old file or the complete
  // new one.
  if (rc == NO_ERROR && ::renameat(fd_, fresh.c_str(), fd_, name.c_str()) != 0) rc = MapErrno(errno);
  if (rc != NO_ERROR) {
    (void)::unlinkat(fd_, fresh.c_str(), 0);
    return rc;
  }
  // The source goes last, so a failure before this point loses nothing. A source that is already
  // gone counts as success; another failure is reported although the copy is in place.
  return ::unlink(from.c_str()) == 0 || errno == ENOENT ? NO_ERROR : MapErrno(errno);
}

ApiRet DirHandle::openAppend(const std::string& name, File& file) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  int fd;
  do {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device before the check below can refuse
    // it, and O_NOCTTY keeps a terminal from becoming the daemon's own.
    fd = ::openat(fd_, name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NoFollowError(errno);
  struct stat st;
  // Asked of the open descriptor, so the file cannot be exchanged between check and use. A link
  // count of 2 means the file has another name somewhere, and appending would change it there too.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return ERROR_DIRECTORY;
  }
  // The caller's earlier file is closed only now, so a refusal leaves it open.
  file.close();
  file.fd_ = fd;
  file.openedSize_ = static_cast<uint64_t>(st.st_size);
  return NO_ERROR;
}

ApiRet DirHandle::openFile(const std::string& name, File& file, FileFacts& facts) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  return file.openPlacedAt(fd_, name, facts);
}

ApiRet DirHandle::writeNewFile(const std::string& name, const std::string& text) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  File out;
  do {
    // O_CREAT with O_EXCL treats a link of that name as existing, even a dangling one, and answers
    // EEXIST.
    out.fd_ = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kFileMode);
  } while (out.fd_ < 0 && errno == EINTR);
  if (out.fd_ < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : NoFollowError(errno);
  return out.write(text.data(), text.size());
}

ApiRet DirHandle::fileSize(const std::string& name, uint64_t& bytes) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  struct stat st;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : MapErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  bytes = static_cast<uint64_t>(st.st_size);
  return NO_ERROR;
}

ApiRet DirHandle::removeEmptyFolder(const std::string& name) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  // The kernel itself refuses a folder with entries, so no separate look is needed that could be
  // outdated by the time of removal.
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(errno);
  return NO_ERROR;
}

ApiRet DirHandle::linkTo(const std::string& name, const DirHandle& folder, const std::string& newName) const {
  if (fd_ < 0 || folder.fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name) || BadName(newName)) return ERROR_INVALID_PARAMETER;
  // With flags 0 a symbolic link `name` is not followed. An existing `newName` is not replaced,
  // and both folders must be on the same file system.
  if (::linkat(fd_, name.c_str(), folder.fd_, newName.c_str(), 0) != 0) {
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EEXIST ? ERROR_ACCESS_DENIED : MapErrno(errno);
  }
  return NO_ERROR;
}

ApiRet DirHandle::remove(const std::string& name) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : MapErrno(errno);
  return NO_ERROR;
}

ApiRet DirHandle::removeContents() const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // Opens the folder anew through "." because EmptyFolder closes the descriptor it gets, while fd_
  // must stay usable. A duplicate of fd_ would not do as well, since it shares the read position.
  int fd = OpenFolderAt(fd_, ".");
  if (fd < 0) return MapErrno(errno);
  return EmptyFolder(fd);
}

ApiRet DirHandle::listNames(std::vector<std::string>& names) const {
  // Cleared before the first check, so that no failure leaves names of an earlier call behind.
  names.clear();
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // A descriptor of its own, which closedir may close, and which starts reading at the first entry
  // every time.
  int fd = OpenFolderAt(fd_, ".");
  if (fd < 0) return MapErrno(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ApiRet rc = MapErrno(errno);
    ::close(fd);
    return rc;
  }
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return NO_ERROR;
}

// False also for a closed handle, a bad name or a failed look, so false does not prove that
// nothing is there.
bool DirHandle::holdsFolder(const std::string& name) const {
  struct stat st;
  return fd_ >= 0 && !BadName(name) && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

ApiRet DirHandle::removeTree(const std::string& name) const {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (BadName(name)) return ERROR_INVALID_PARAMETER;
  // A link or plain file of this name is not removed but answers ERROR_DIRECTORY; a missing one
  // answers ERROR_PATH_NOT_FOUND.
  int fd = OpenFolderAt(fd_, name.c_str());
  if (fd < 0) return NoFollowError(errno);
  ApiRet rc = EmptyFolder(fd);
  // Tried even after a failure inside, but the earlier code is kept, as it tells the cause better
  // than "not empty" would.
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0 && rc == NO_ERROR) rc = MapErrno(errno);
  return rc;
}
