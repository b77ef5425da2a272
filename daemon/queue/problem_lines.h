// How many problem lines of one file the log is told: the first few, each
// as it is found, then one line that says how many more there were, so that
// a file of thousands of bad lines writes a few lines into the log, not
// megabytes, however often it is read again. One object per reading of one
// file; any thread.
#pragma once

#include <cstdint>
#include <string>

class Logger;

class ProblemLines {
 public:
  // The lines told one by one.
  static constexpr uint32_t kShown = 5;

  // True while a problem line just found is still to be told.
  bool tell() { return ++count_ <= kShown; }
  uint32_t count() const { return count_; }
  // Tells how many problem lines of the file `path` were not told, if any.
  void finish(Logger& log, const std::string& path) const { ReportUntold(log, count_, path); }
  // The same for `count` problem lines in all.
  static void ReportUntold(Logger& log, uint32_t count, const std::string& path);

 private:
  uint32_t count_ = 0;
};
