/*
 * Builds a POSIX access list as text from the current mode bits and sets it through an open
 * descriptor, so the object checked with fstat is the one changed. The two Keep functions share
 * Entries and SetList and differ in their checks and in the rights given. UserFileIsKeptTo goes
 * the other way and reads the named user back out of a list.
 */
#include "platform/access_lists.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/directories.h"
#include "platform/files.h"

namespace {

// "rw-" for the bits of `mode` that `shift` selects (6: the owner's).
std::string Bits(mode_t mode, int shift) {
  std::string text = "---";
  if (mode & (04 << shift)) text[0] = 'r';
  if (mode & (02 << shift)) text[1] = 'w';
  if (mode & (01 << shift)) text[2] = 'x';
  return text;
}

// The entries: the owner as it is, `uid` with `allowed`, nothing else.
std::string Entries(mode_t mode, uint32_t uid, const char* allowed) {
  // Mode 0640 with uid 1000 and "r--" gives u::rw-,u:1000:r--,g::---,m::r--,o::---. A list with a
  // named user must have a mask, and the mask caps that user's rights, so it equals `allowed`.
  return "u::" + Bits(mode, 6) + ",u:" + std::to_string(uid) + ":" + allowed + ",g::---,m::" + allowed + ",o::---";
}

ApiRet ErrorOf(int err) {
  if (err == ENOTSUP || err == EOPNOTSUPP) return ERROR_NOT_SUPPORTED;
  return MapErrno(err);
}

// Sets `text` as the access list of `type` on the open file `fd`.
ApiRet SetList(int fd, acl_type_t type, const std::string& text) {
  acl_t list = ::acl_from_text(text.c_str());
  if (list == nullptr) return ErrorOf(errno);
  int rc;
  if (type == ACL_TYPE_ACCESS) {
    rc = ::acl_set_fd(fd, list);
  } else {
    // The default list has no call by descriptor; the descriptor's own name
    // in /proc still reaches this folder and no other.
    rc = ::acl_set_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), type, list);
  }
  // Kept before acl_free, which may change errno.
  const int err = errno;
  ::acl_free(list);
  return rc == 0 ? NO_ERROR : ErrorOf(err);
}

}  // namespace

ApiRet KeepOpenFileToUser(const File& file, uint32_t uid) {
  if (file.fd_ < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (::fstat(file.fd_, &st) != 0) return MapErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  return SetList(file.fd_, ACL_TYPE_ACCESS, Entries(st.st_mode, uid, "r--"));
}

ApiRet KeepFolderToUser(const DirHandle& folder, uint32_t uid) {
  if (folder.fd_ < 0) return ERROR_INVALID_HANDLE;
  struct stat st;
  if (::fstat(folder.fd_, &st) != 0) return MapErrno(errno);
  if (st.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
  const std::string entries = Entries(st.st_mode, uid, "r-x");
  ApiRet rc = SetList(folder.fd_, ACL_TYPE_ACCESS, entries);
  // Tried only after the folder's own list is set; if it fails, that list stays in place.
  if (rc == NO_ERROR) rc = SetList(folder.fd_, ACL_TYPE_DEFAULT, entries);
  return rc;
}

std::optional<uint32_t> UserFileIsKeptTo(const DirHandle& folder, const std::string& name) {
  if (folder.fd_ < 0 || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // O_NOFOLLOW makes a link fail, and O_NONBLOCK keeps the open of a FIFO from hanging before
  // fstat can turn it down.
  const int fd = ::openat(folder.fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<uint32_t> user;
  struct stat st;
  acl_t list = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::acl_get_fd(fd) : nullptr;
  ::close(fd);
  if (list == nullptr) return std::nullopt;
  acl_entry_t entry;
  // acl_get_entry gives 1 for an entry, 0 at the end and -1 on error, so the last two both end the
  // loop. The first named user is the answer.
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER) continue;
    if (void* qualifier = ::acl_get_qualifier(entry)) {
      user = static_cast<uint32_t>(*static_cast<uid_t*>(qualifier));
      ::acl_free(qualifier);
      break;
    }
  }
  ::acl_free(list);
  return user;
}
