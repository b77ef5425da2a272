// The operator's holds, kept across restarts of the daemon: a small state
// file of the daemon, "holds" in the staging folder of Download (only the
// daemon may enter it), one line per job held by an operator: the time the
// hold began (seconds since 1970), a blank and the job file's path. The file
// is written anew (beside it and renamed over it) at every change, read once
// at the first use; a job file taken in again gets its hold back. Called
// with QueueMutex held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

constexpr char kHoldsFileName[] = "holds";

class Logger;
class SettingsSource;

class HoldStore {
 public:
  HoldStore(Logger& log, SettingsSource& settings) : log_(log), settings_(settings) {}

  // The hold of the job file `path` began at `since`.
  void remember(const std::string& path, int64_t since);
  // The job is no longer held by an operator (released, or gone).
  void forget(const std::string& path);
  // When the kept hold of `path` began; none when it has none.
  std::optional<int64_t> heldSince(const std::string& path);

 private:
  void load();
  void save() const;
  std::string filePath() const;

  Logger& log_;
  SettingsSource& settings_;
  bool loaded_ = false;
  std::map<std::string, int64_t> holds_;
};
