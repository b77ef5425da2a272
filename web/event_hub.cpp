/*
 * A background thread reads the log in batches, add() numbers the lines and wakes the streams, and
 * after() hands each stream copies of the lines it lacks. One mutex guards the lines, the latest
 * number and the stop flag; one condition variable serves both new lines and stopping.
 */
#include "web/event_hub.h"

#include <chrono>

#include "common/json/json_document.h"
#include "daemon/events/event_follower.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kPollMs = 250;
constexpr size_t kBatch = 512;

}  // namespace

EventHub::EventHub(std::optional<std::string> path) : path_(std::move(path)) {
  // Without a path no thread runs, so no line ever comes and after() just waits out its time or a
  // stop.
  if (path_) thread_ = std::thread([this] { follow(); });
}

EventHub::~EventHub() {
  // The thread uses the members, so it must have ended before they are destroyed.
  stop();
  if (thread_.joinable()) thread_.join();
}

void EventHub::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

bool EventHub::stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

uint64_t EventHub::latest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

std::optional<std::string> EventHub::UserOfLine(const std::string& line) {
  return TextMember(ParseJsonText(line), "user");
}

void EventHub::add(std::vector<std::string>& lines) {
  std::vector<EventLine> parsed;
  // Parsing comes before the lock, so that streams do not wait for it; the texts are moved out of
  // `lines`.
  for (std::string& line : lines) {
    std::optional<std::string> user = UserOfLine(line);
    parsed.push_back(EventLine{0, std::move(line), std::move(user)});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (EventLine& line : parsed) {
    line.number = ++latest_;
    lines_.push_back(std::move(line));
    // With 2000 kept and latest_ at 2500, the oldest line left is 501.
    if (lines_.size() > kKept) lines_.pop_front();
  }
  changed_.notify_all();
}

void EventHub::follow() {
  EventFollower follower(*path_);
  // Streams begin with what happens from now on: the log so far is history.
  uint64_t inode = 0, size = 0;
  if (QueryFileIdentity(*path_, inode) == NO_ERROR && QueryFileSize(*path_, size) == NO_ERROR)
    follower.startAt(LogPosition{inode, size});
  std::vector<std::string> lines;
  LogPosition after;
  for (;;) {
    lines.clear();
    if (follower.next(kBatch, lines, after) == NO_ERROR && !lines.empty()) add(lines);
    std::unique_lock<std::mutex> lock(mutex_);
    // A full batch means more is waiting: read on at once.
    if (lines.size() < kBatch) changed_.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return stop_; });
    if (stop_) return;
  }
}

std::vector<EventLine> EventHub::after(uint64_t after, uint32_t waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stop_ || latest_ > after; });
  std::vector<EventLine> found;
  // A stop wins over lines still waiting to be sent.
  if (stop_) return found;
  for (const EventLine& line : lines_)
    if (line.number > after) found.push_back(line);
  return found;
}
