// Directory search: the regular files of one directory whose names match a
// pattern, handed out at most 10 names per call in the file system's order.
//
// The pattern is a directory, a separator and `*` optionally followed by a
// suffix ("/q/jobs/*.job", "/q/special/*"); the suffix matches without regard to
// case; `\` is accepted as the separator too. Directories, other non-regular
// files, symbolic links (even to a regular file) and hidden files (names
// beginning with `.`) are never returned. Nothing is sorted. A `DirSearch`
// owns its open directory and closes it in its destructor; one thread uses it
// at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

class DirSearch {
 public:
  static constexpr size_t kNamesPerCall = 10;
  using Names = std::array<std::string, kNamesPerCall>;

  DirSearch();
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Starts the search and fills up to 10 names (`count` of them). Answers 0
  // with at least one name, ERROR_NO_MORE_FILES when nothing matches, or the
  // error of a directory that cannot be searched (ERROR_PATH_NOT_FOUND, ...).
  [[nodiscard]] ApiRet findFirst(const std::string& pattern, Names& names, size_t& count);
  // Up to 10 further names; ERROR_NO_MORE_FILES at the end, ERROR_INVALID_HANDLE
  // without a search.
  [[nodiscard]] ApiRet findNext(Names& names, size_t& count);
  void close();
  // The names of the symbolic links that matched the pattern in the last
  // findFirst or findNext call (and were not handed out).
  const std::vector<std::string>& skippedLinks() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class File;
struct FileFacts;

// Whether `path` is a folder that is reached without a link anywhere on the
// way (configured roots hold none once loaded). Only a look: nothing is
// made, and false also where the system cannot tell.
bool IsFolderWithoutLinks(const std::string& path);
// Whether `path` (its last part not followed) is the folder of this device
// and inode (DirHandle::identity).
bool PathIsFolder(const std::string& path, uint64_t device, uint64_t inode);

// An open folder, reached from a configured root one component at a time
// without ever following a link, and the file operations inside it that
// never write through a link. Used for everything the daemon writes below
// folders that other users own. Closed in the destructor; one thread at a
// time. A link (or a file of the wrong kind) in the way answers
// ERROR_DIRECTORY.
class DirHandle {
 public:
  DirHandle() = default;
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;

  // Opens a configured root; links in its path were resolved at load.
  [[nodiscard]] ApiRet openRoot(const std::string& path);
  // Opens the folder `name` inside this one, creating it (0777 under the
  // umask) when `create` and it is missing.
  [[nodiscard]] ApiRet openChild(const std::string& name, bool create, DirHandle& child) const;
  // The same for a folder only the daemon may use: created 0700, refused
  // (ERROR_ACCESS_DENIED) unless the daemon owns it and nobody else may
  // write, read or enter it.
  [[nodiscard]] ApiRet openPrivateChild(const std::string& name, DirHandle& child) const;
  // openPrivateChild that tells whether the folder was `made` just now: one
  // made here is new, empty and the daemon's, so it is not checked again.
  [[nodiscard]] ApiRet openPrivateChild(const std::string& name, DirHandle& child, bool& made) const;
  // Creates the folder `name` (0700) afresh, removing one of that name with
  // everything in it first, and opens it.
  [[nodiscard]] ApiRet makeFreshChild(const std::string& name, DirHandle& child) const;
  // Renames the file at `from` (a path) to `name` here. An existing file
  // `name` is replaced only when `replace`, else the move answers
  // ERROR_ACCESS_DENIED; a link or folder `name` is never replaced or
  // followed (ERROR_DIRECTORY; a link swapped in at the last moment is
  // replaced, not followed).
  [[nodiscard]] ApiRet moveIn(const std::string& from, const std::string& name, bool replace) const;
  // moveIn for the file `fromName` of the open folder `source`.
  [[nodiscard]] ApiRet moveFrom(const DirHandle& source, const std::string& fromName, const std::string& name,
                                bool replace) const;
  // moveIn for a file on another file system, where no rename reaches: the
  // file (a regular one, not through a link) is copied into a new file here
  // (0644 under the umask), renamed over `name` as moveIn with `replace`
  // does, and then removed.
  [[nodiscard]] ApiRet copyIn(const std::string& from, const std::string& name) const;
  // Opens `name` for appending and reading, created (0644 under the umask)
  // when missing: never through a link, never a FIFO or device, never a
  // file with other names (a hard link to a file elsewhere).
  [[nodiscard]] ApiRet openAppend(const std::string& name, File& file) const;
  // Opens the file `name` here as File::openPlaced opens a path: never
  // through a link, never blocking, only a regular file; `facts` from fstat.
  [[nodiscard]] ApiRet openFile(const std::string& name, File& file, FileFacts& facts) const;
  // Creates the file `name` (0644 under the umask), which must not exist
  // yet, never through a link, and writes `text` into it.
  [[nodiscard]] ApiRet writeNewFile(const std::string& name, const std::string& text) const;
  // The size of the regular file `name` here (a link is not followed and
  // answers ERROR_ACCESS_DENIED, as anything but a regular file does).
  [[nodiscard]] ApiRet fileSize(const std::string& name, uint64_t& bytes) const;
  // Gives the file `name` here the second name `newName` in `folder` (a hard
  // link: the same file, whatever is later laid at the first name's place).
  [[nodiscard]] ApiRet linkTo(const std::string& name, const DirHandle& folder, const std::string& newName) const;
  // Removes the file `name`; a folder with everything in it for removeTree.
  [[nodiscard]] ApiRet remove(const std::string& name) const;
  [[nodiscard]] ApiRet removeTree(const std::string& name) const;
  // Removes the folder `name` when it is empty; a folder that is not (or
  // anything else) answers its error and stays.
  [[nodiscard]] ApiRet removeEmptyFolder(const std::string& name) const;
  // Removes everything inside this folder.
  [[nodiscard]] ApiRet removeContents() const;
  // The names of the entries of this folder (not "." and ".."), and whether
  // `name` is a folder here (a link never is).
  [[nodiscard]] ApiRet listNames(std::vector<std::string>& names) const;
  bool holdsFolder(const std::string& name) const;

  // Which folder this is, to tell later whether a path still leads to it.
  [[nodiscard]] ApiRet identity(uint64_t& device, uint64_t& inode) const;

  bool isOpen() const { return fd_ >= 0; }
  // The folder's path, for messages and for commands that need one.
  const std::string& path() const { return path_; }

 private:
  friend ApiRet KeepFolderToUser(const DirHandle& folder, uint32_t uid);
  friend std::optional<uint32_t> UserFileIsKeptTo(const DirHandle& folder, const std::string& name);
  int fd_ = -1;
  std::string path_;
};
