// A file that the log or the history is appended to, kept open between
// appends and opened again when its name leads elsewhere: a file renamed
// away (rotated), removed or replaced at its name is let go, and the next
// append goes to the file that now has the name, created when missing. One
// stat of the name before each append tells both whether the open file is
// still the named one and its size (for taking back a cut write). The
// caller serialises its use (LogMutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

class FollowedFile {
 public:
  // Makes the file that `path` names now the open one and gives its size.
  // On failure nothing stays open and the open's code is answered.
  [[nodiscard]] ApiRet follow(const std::string& path, uint64_t& size);
  // Appends the bytes whole (AppendWholeFrom) to the file `follow` opened;
  // `before` is the size it gave.
  ApiRet append(const void* data, size_t size, uint64_t before);
  void close();

 private:
  File file_;
  std::string path_;  // what file_ was opened as
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};
