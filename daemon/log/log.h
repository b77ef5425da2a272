// The text log: one time-stamped, coded line per event, and operating-system
// failures with the system's message text.
//
// A line is " 07 Mar 14:05:09 [000] text" followed by CR LF (message 68 for the
// stamp, message 70 for the code). Each line is written whole, with one write,
// under the logger's mutex (the daemon's LogMutex), so lines of different
// threads never interleave and every line is in the file when WriteLog
// returns. LogMutex is the innermost lock. Any thread may log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/log/followed_file.h"

class MutexSem;

// The time stamp of a logger's last line, used again for the lines of the
// same second under the same time zone.
struct LogStamp {
  static constexpr size_t kSize = 50;  // the stamp with its NUL
  int64_t second = -1;
  uint64_t zoneReads = 0;  // FollowTimeZone's count when it was formed
  size_t length = 0;
  char text[kSize];
};

// One log file, kept open between lines (a FollowedFile): before each line
// one stat of the name tells whether it still leads to the open file; a log
// that was renamed away (rotated), removed or replaced is let go and the name
// opened again, created when missing, so the line lands in the file that now
// has the name.
class Logger {
 public:
  // An empty `file` logs nothing.
  Logger(MutexSem& mutex, std::string file);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // A logger of another file that shares this one's mutex, so that its lines
  // and this one's never interleave.
  Logger forFile(std::string file) const { return Logger(mutex_, std::move(file)); }
  // Lines from now on go to `file` (the log setting changed).
  void setFile(std::string file);
  std::string file() const;
  // The lock of every line; the history file's appends take it too.
  MutexSem& mutex() const { return mutex_; }

  // Appends one line. A log that cannot be opened prints "%s: %u\n" (file,
  // code) to standard error.
  void writeV(uint32_t code, const char* format, va_list args);

 private:
  MutexSem& mutex_;
  std::string file_;   // under mutex_
  FollowedFile open_;  // under mutex_
  LogStamp stamp_;     // under mutex_
};

// Appends one line to `log`.
void WriteLog(Logger& log, uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Appends the text formed from `format` (or nothing when it is null), ": " and
// the system's text for `code`, with `code` as the line's code; message 72
// when no system text can be formed.
void ReportOsError(Logger& log, uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// While a LogEcho lives (on any thread), every line written also goes to
// standard error, without its time stamp and ending in LF, so that a service
// manager's journal shows why a start failed: start-up holds one until the
// daemon is ready, and fatal problems found later hold one while they are
// reported.
class LogEcho {
 public:
  LogEcho();
  ~LogEcho();
  LogEcho(const LogEcho&) = delete;
  LogEcho& operator=(const LogEcho&) = delete;
};

// One line as WriteLog would append it (stamp, code, text, CR LF), for a
// file that the caller writes itself.
std::string FormatLogLine(uint32_t code, const std::string& text);
