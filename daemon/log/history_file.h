// Appending finished jobs to the history file (builds with the BinLog
// feature). Appends run with QueueMutex held and take LogMutex (given)
// around the write, so they never interleave with log lines.
#pragma once

#include <cstdint>
#include <string>

#include "common/history/history_record.h"
#include "daemon/log/followed_file.h"

class MutexSem;

// The history file, kept open between records like the log (a
// FollowedFile): a file renamed away, removed or replaced at its name is let
// go, and the next record goes to the file that then has the name. Each
// record is one write, in the file when append returns.
class HistoryFile {
 public:
  explicit HistoryFile(MutexSem& logMutex) : logMutex_(logMutex) {}
  HistoryFile(const HistoryFile&) = delete;
  HistoryFile& operator=(const HistoryFile&) = delete;

  // Appends one record to the file at `path`, writing the header first when
  // the file is empty; an empty path does nothing; a file that cannot be
  // opened prints "%s: %u\n". A record that the disk cuts short is taken
  // back: the file holds whole records only.
  void append(const std::string& path, const HistoryRecord& record);

 private:
  MutexSem& logMutex_;
  FollowedFile file_;  // under logMutex_
};

// Size of the regular file at `path`, 0 when there is none.
uint32_t historyFileSize(const std::string& path);
