#include "daemon/events/event_follower.h"

#include <charconv>

namespace {

constexpr size_t kReadSize = 65536;

}  // namespace

std::string FormatPosition(const LogPosition& position) {
  return std::to_string(position.inode) + ":" + std::to_string(position.offset);
}

std::optional<LogPosition> ParsePosition(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  LogPosition position;
  auto number = [](std::string_view t, uint64_t& out) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size() && !t.empty();
  };
  if (!number(text.substr(0, colon), position.inode) || !number(text.substr(colon + 1), position.offset))
    return std::nullopt;
  return position;
}

void EventFollower::startAt(const LogPosition& position) {
  start_ = position;
  file_.close();
  opened_ = false;
  pending_.clear();
}

ApiRet EventFollower::open() {
  ApiRet rc = file_.open(path_, OpenAction::kExistingOnly, OpenAccess::kRead);
  if (rc != NO_ERROR) return rc;
  uint64_t inode = 0, size = 0;
  if ((rc = file_.identity(inode)) != NO_ERROR || (rc = file_.size(size)) != NO_ERROR) return rc;
  read_ = LogPosition{inode, 0};
  if (inode == start_.inode && start_.offset <= size) read_.offset = start_.offset;
  if ((rc = file_.seekTo(read_.offset)) != NO_ERROR) return rc;
  pending_.clear();
  opened_ = true;
  return NO_ERROR;
}

// Reads what the file holds past read_; at its end, looks whether the log was
// replaced or cut.
ApiRet EventFollower::fill() {
  char buffer[kReadSize];
  size_t got = 0;
  ApiRet rc = file_.read(buffer, sizeof buffer, got);
  if (rc != NO_ERROR) return rc;
  if (got > 0) {
    pending_.append(buffer, got);
    read_.offset += got;
    return NO_ERROR;
  }
  uint64_t inode = 0, size = 0;
  if (QueryFileIdentity(path_, inode) == NO_ERROR && inode != read_.inode) {
    // Rotated: the old file is read to its end; take the new one from its start.
    start_ = LogPosition{inode, 0};
    file_.close();
    opened_ = false;
    return NO_ERROR;
  }
  if (file_.size(size) == NO_ERROR && size < read_.offset) {
    start_ = LogPosition{read_.inode, 0};
    file_.close();
    opened_ = false;
  }
  return NO_ERROR;
}

ApiRet EventFollower::next(size_t maxLines, std::vector<std::string>& lines, LogPosition& after) {
  lines.clear();
  // `consumed` counts the bytes of pending_ handed out as lines.
  size_t consumed = 0;
  // At most: the lines in hand, a read, a reopen of a replaced log and its read.
  for (int round = 0; round < 4 && lines.size() < maxLines; ++round) {
    if (!opened_) {
      ApiRet rc = open();
      if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) break;
      if (rc != NO_ERROR) return rc;
    }
    size_t end;
    while (lines.size() < maxLines && (end = pending_.find('\n', consumed)) != std::string::npos) {
      lines.push_back(pending_.substr(consumed, end - consumed));
      consumed = end + 1;
    }
    if (lines.size() >= maxLines || !lines.empty()) break;
    const uint64_t before = read_.offset;
    const uint64_t inode = read_.inode;
    ApiRet rc = fill();
    if (rc != NO_ERROR) return rc;
    if (opened_ && read_.offset == before && read_.inode == inode) break;  // nothing new
  }
  pending_.erase(0, consumed);
  after = LogPosition{read_.inode, read_.offset - pending_.size()};
  return NO_ERROR;
}
