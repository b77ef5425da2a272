// The daemon's event log handed to the web's event streams: one thread
// follows the log (from its end at start, then every quarter of a second)
// and keeps the latest lines with their numbers; each stream waits for lines
// after the last one it sent and takes those its caller may see. Lines keep
// the log's bytes. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct EventLine {
  uint64_t number = 0;
  std::string text;
  std::optional<std::string> user;  // the job's user; none for a line of the daemon itself
};

class EventHub {
 public:
  static constexpr size_t kKept = 2000;

  explicit EventHub(std::optional<std::string> path);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // The number of the latest line so far (0 before any).
  uint64_t latest();
  // Lines after `after`, waiting up to `waitMs` for one; none is also the
  // answer once the hub stops. A stream that fell more than kKept lines
  // behind continues with the oldest kept.
  std::vector<EventLine> after(uint64_t after, uint32_t waitMs);
  void stop();
  bool stopped();

  // The "user" of an event log line; none when it has none or is no JSON.
  static std::optional<std::string> UserOfLine(const std::string& line);

 private:
  void follow();
  void add(std::vector<std::string>& lines);

  std::optional<std::string> path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<EventLine> lines_;
  uint64_t latest_ = 0;
  bool stop_ = false;
  std::thread thread_;
};
