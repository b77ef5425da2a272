#include "daemon/log/followed_file.h"

#include <optional>

#include "daemon/log/append_whole.h"

ApiRet FollowedFile::follow(const std::string& path, uint64_t& size) {
  FileFacts now;
  // The open file is still the one when the name leads to its device and
  // inode: while it is open its inode number cannot be given to another.
  if (file_.isOpen() && path == path_ && QueryFileFacts(path, now) == NO_ERROR && now.device == device_ &&
      now.inode == inode_) {
    size = now.size;
    return NO_ERROR;
  }
  ApiRet rc = file_.open(path, OpenAction::kCreateOrOpen, OpenAccess::kAppend);
  if (rc == NO_ERROR) rc = file_.facts(now);
  if (rc != NO_ERROR) {
    close();
    return rc;
  }
  path_ = path;
  device_ = now.device;
  inode_ = now.inode;
  size = now.size;
  return NO_ERROR;
}

ApiRet FollowedFile::append(const void* data, size_t size, uint64_t before) {
  return AppendWholeFrom(file_, std::optional<uint64_t>(before), data, size);
}

void FollowedFile::close() {
  file_.close();
  path_.clear();
}
