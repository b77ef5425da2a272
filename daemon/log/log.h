// The text log: one time-stamped, coded line per event, and operating-system
// failures with the system's message text.
//
// A line is " 07 Mar 14:05:09 [000] text" followed by CR LF (message 68 for the
// stamp, message 70 for the code). The file is opened, appended to and closed
// for every line under LogMutex (when it exists), so lines of different threads
// never interleave and other programs may read or remove the log between lines.
// LogMutex is the innermost lock. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <string>

// Appends one line to `file`; an empty file name does nothing. A log that
// cannot be opened prints "%s: %u\n" (file, code) to standard error.
void WriteLog(const std::string& file, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends the text formed from `format` (or nothing when it is null), ": " and
// the system's text for `code`, with `code` as the line's code; message 72
// when no system text can be formed.
void ReportOsError(const std::string& file, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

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

// The log of the running daemon: the Log setting once settings exist, else
// the preset log next to the executable.
std::string CurrentLogFile();
