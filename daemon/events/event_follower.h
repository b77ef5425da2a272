// Follows the daemon's event log as it grows: hands out whole lines (a line
// still being written waits for its line break) with the position after
// them. The position is the log file's inode and a byte offset, so that a
// position saved for one file is not applied to the file that replaced it.
// When the log is replaced at its path (rotated), the old file is read to its
// end before the new one is taken from its start; a log cut shorter than the
// position (truncated in place) is read again from its start. One thread uses
// a follower.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

struct LogPosition {
  uint64_t inode = 0;
  uint64_t offset = 0;
};

// "inode:offset", and back (none for a text of another form).
std::string FormatPosition(const LogPosition& position);
std::optional<LogPosition> ParsePosition(std::string_view text);

class EventFollower {
 public:
  explicit EventFollower(std::string path) : path_(std::move(path)) {}

  // Reading goes on from `position`: the log's start when the position
  // belongs to another file or lies past the end.
  void startAt(const LogPosition& position);
  // Up to `maxLines` whole lines after the current position (without their
  // line breaks), and the position after the last of them. No lines when the
  // log is missing or holds nothing new.
  [[nodiscard]] ApiRet next(size_t maxLines, std::vector<std::string>& lines, LogPosition& after);

 private:
  ApiRet open();
  ApiRet fill();

  std::string path_;
  LogPosition start_;
  bool opened_ = false;
  ::File file_;
  LogPosition read_;      // where the next read of the file begins
  std::string pending_;   // bytes read past the last whole line handed out
};
