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
#include <memory>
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
