// Files: open, read, write, append, truncate, size, delete, move, copy,
// existence, full path names and directory creation.
//
// `File` owns one open descriptor and closes it in its destructor. Files are
// created with mode 0644 under the process umask. There are no share modes on
// this platform: an open that would "deny writers" simply opens. Move and copy
// never replace an existing target. A path holding a NUL byte is refused with
// ERROR_INVALID_PARAMETER. All functions are re-entrant; a `File` belongs to
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/os_error.h"

// Longest path the daemon handles: the system's PATH_MAX less its NUL.
constexpr size_t kMaxPath = 4095;
// Longest name of one file in a folder: the system's NAME_MAX.
constexpr size_t kMaxFileName = 255;

enum class OpenAction {
  kExistingOnly,   // fail when the file does not exist
  kCreateOrOpen,   // create when missing, open when present
  kCreateNew,      // fail when the file exists (never overwrite)
};

// kAppend writes only at the end of the file, even while other processes
// append to it too: one write stays one piece.
enum class OpenAccess { kRead, kWrite, kAppend };

// What fstat tells of a file opened by File::openPlaced, also when the open
// was refused (`kind`). Two looks at one unchanged file give facts that are
// sameFile.
struct FileFacts {
  enum class Kind { kMissing, kRegular, kLink, kOther };
  Kind kind = Kind::kMissing;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t mode = 0;  // the permission bits
  uint64_t size = 0;
  uint64_t links = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;

  bool sameFile(const FileFacts& other) const {
    return kind == other.kind && device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Answers ERROR_FILE_EXISTS for kCreateNew on an existing file,
  // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (the directory is missing)
  // for kExistingOnly, ERROR_ACCESS_DENIED for a directory.
  [[nodiscard]] ApiRet open(const std::string& path, OpenAction action, OpenAccess access);
  // Opens for reading a file that someone else may have placed or swapped
  // for another: a symbolic link is never followed (kLink), a FIFO or device
  // never blocks the open, and only a regular file stays open (kOther, a
  // directory among them, answers ERROR_ACCESS_DENIED). `facts` come from
  // fstat of the open descriptor, so they describe the file that is read.
  [[nodiscard]] ApiRet openPlaced(const std::string& path, FileFacts& facts);
  // Checks a file that another process opened and handed over (a descriptor
  // that came with a control request): `facts` from fstat of the descriptor;
  // only a regular file stays open (else ERROR_ACCESS_DENIED, closed), and
  // reading starts at its beginning. The sender's rights opened it: a
  // descriptor it could not read from (write-only, O_PATH) fails the read.
  [[nodiscard]] ApiRet checkHandedOver(FileFacts& facts);
  // The rest of the file, at most `cap` bytes: ERROR_BUFFER_OVERFLOW when it
  // is longer (also when it grew after the open).
  [[nodiscard]] ApiRet readCapped(size_t cap, std::string& text);
  // Reads up to `size` bytes; `got` 0 at the end of the file.
  [[nodiscard]] ApiRet read(void* buffer, size_t size, size_t& got);
  // Writes all bytes or answers the error (ERROR_DISK_FULL on a full disk).
  [[nodiscard]] ApiRet write(const void* data, size_t size);
  // Cuts the file to its first `size` bytes (a size past its end would grow
  // it with zero bytes).
  [[nodiscard]] ApiRet truncate(uint64_t size);
  [[nodiscard]] ApiRet seekEnd();
  // Moves to `offset` from the start; a size cap counts what is read from there.
  [[nodiscard]] ApiRet seekTo(uint64_t offset);
  [[nodiscard]] ApiRet size(uint64_t& bytes) const;
  // The size the open saw (it looks at the file anyway); none when unknown.
  std::optional<uint64_t> sizeAtOpen() const { return openedSize_; }
  // Which file this is (its inode number), to tell a file that was replaced
  // at its path from the one still open.
  [[nodiscard]] ApiRet identity(uint64_t& inode) const;
  // What fstat tells of the open file.
  [[nodiscard]] ApiRet facts(FileFacts& facts) const;
  // Hands the open file to this owner and group (a privileged process).
  [[nodiscard]] ApiRet giveTo(uint32_t owner, uint32_t group);
  // Gives the open file this group and then these permission bits, through
  // its descriptor; none leaves either as it is.
  [[nodiscard]] ApiRet setAccess(std::optional<uint32_t> mode, std::optional<uint32_t> group);
  // Flushes the file's data to the disk.
  [[nodiscard]] ApiRet sync();
  // Adds the sticky bit to the file's mode through this descriptor (only
  // its owner may); it means nothing to the system for a regular file.
  [[nodiscard]] ApiRet addStickyBit();
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  friend class DirHandle;
  friend class LocalPipe;  // hands a descriptor over, and takes one in
  friend ApiRet KeepOpenFileToUser(const File& file, uint32_t uid);
  // openPlaced for `path` relative to the open folder `at` (or AT_FDCWD).
  [[nodiscard]] ApiRet openPlacedAt(int at, const std::string& path, FileFacts& facts);
  int fd_ = -1;
  std::optional<uint64_t> openedSize_;
};

// The whole text of a file someone else placed, opened as File::openPlaced
// opens it, at most `cap` bytes: a longer file answers ERROR_BUFFER_OVERFLOW
// without being read.
[[nodiscard]] ApiRet ReadPlacedFile(const std::string& path, size_t cap, std::string& text,
                                    FileFacts& facts);
// Copies a file someone else placed (opened as File::openPlaced, at most
// `cap` bytes) to a new file, never replacing one; the copy keeps the
// original's permission bits within `modeMask`, and `addedBits`.
[[nodiscard]] ApiRet CopyPlacedFile(const std::string& from, const std::string& to, size_t cap,
                                    uint32_t modeMask, uint32_t addedBits = 0);
// The same for a file already open, from its start, whose `facts` were taken
// from its descriptor (File::openPlaced, File::checkHandedOver).
[[nodiscard]] ApiRet CopyOpenFile(File& from, const FileFacts& facts, const std::string& to, size_t cap,
                                  uint32_t modeMask, uint32_t addedBits = 0);

// 0 when something (file or directory) exists at the path.
[[nodiscard]] ApiRet QueryPathExists(const std::string& path);
// What is at the path, a link not followed (kMissing when nothing is or it
// cannot be looked at).
FileFacts::Kind QueryPathKind(const std::string& path);
// Bytes that an unprivileged writer may still use on the file system that
// holds `path`.
[[nodiscard]] ApiRet QueryFreeSpace(const std::string& path, uint64_t& bytes);
// The inode number of what is at the path (links followed).
[[nodiscard]] ApiRet QueryFileIdentity(const std::string& path, uint64_t& inode);
// What stat tells of what is at the path (links followed): one look gives
// which file it is and its size.
[[nodiscard]] ApiRet QueryFileFacts(const std::string& path, FileFacts& facts);
// Size of a regular file; ERROR_FILE_NOT_FOUND for a missing path or a directory.
[[nodiscard]] ApiRet QueryFileSize(const std::string& path, uint64_t& bytes);
// The same for a file that someone else may have placed: opened without
// following a link and without blocking, and measured on the descriptor;
// ERROR_ACCESS_DENIED for a link or anything but a regular file.
[[nodiscard]] ApiRet QueryFileSizeNoFollow(const std::string& path, uint64_t& bytes);
[[nodiscard]] ApiRet DeleteFile(const std::string& path);
// Renames without ever replacing: ERROR_ACCESS_DENIED when the target exists,
// ERROR_NOT_SAME_DEVICE across file systems.
[[nodiscard]] ApiRet MoveFile(const std::string& from, const std::string& to);
// Renames, replacing what is at `to` (a link there is replaced, never
// followed): readers see the old file or the new one, never a part.
[[nodiscard]] ApiRet ReplaceFile(const std::string& from, const std::string& to);
// Copies without ever replacing: ERROR_ACCESS_DENIED when the target exists.
[[nodiscard]] ApiRet CopyFile(const std::string& from, const std::string& to);
// Creates one directory; ERROR_ACCESS_DENIED when it already exists.
[[nodiscard]] ApiRet CreateDir(const std::string& path);
// Flushes a directory's entries (after creating or renaming files in it).
[[nodiscard]] ApiRet SyncDirectory(const std::string& path);
// Gives a regular file the permission bits `mode` through a descriptor of its
// own: a link at the path is never followed (ERROR_ACCESS_DENIED, nothing
// changes) and neither a FIFO nor a device is waited on or changed.
[[nodiscard]] ApiRet SetFileMode(const std::string& path, uint32_t mode);
// Takes the mode bits `bits` from a regular file the same careful way;
// nothing changes when it has none of them.
[[nodiscard]] ApiRet DropModeBits(const std::string& path, uint32_t bits);
// The mode bit that nobody but a file's owner can give it and that the
// system ignores on a regular file (S_ISVTX).
constexpr uint32_t kStickyBit = 01000;
// Whether anyone but root and this process's own user may create, rename or
// remove files in the folder `path`: another owner, or any write permission
// for its group or for others (a named entry of an access list counts, as
// it widens the group bits). True too when the folder cannot be looked at.
bool OthersMayWriteFolder(const std::string& path);

// Whether both paths reach one and the same directory (the same device and
// inode, whatever links lead there); false when either is no directory.
bool SameDirectory(const std::string& a, const std::string& b);

// The path with every symbolic link in it resolved (realpath); the file must
// exist. ERROR_FILENAME_EXCED_RANGE when the result exceeds `limit`.
[[nodiscard]] ApiRet ResolvedPath(const std::string& path, std::string& resolved, size_t limit = kMaxPath);

// Absolute path made lexically: relative paths are taken against the current
// directory, `\` becomes `/`, repeated separators collapse, `.` and `..` are
// resolved; the file need not exist and links are not followed. Answers
// ERROR_FILENAME_EXCED_RANGE when the result would exceed `limit` characters.
[[nodiscard]] ApiRet FullPathName(const std::string& path, std::string& full,
                                  size_t limit = kMaxPath);
