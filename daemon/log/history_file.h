// Appending finished jobs to the history file (builds with the BinLog
// feature). Appends run with QueueMutex held and take LogMutex (given) around
// the open-write-close, so they never interleave with log lines.
#pragma once

#include <cstdint>
#include <string>

#include "common/history/history_record.h"

class MutexSem;

// Appends one record, writing the header first when the file is empty; an
// empty path does nothing; a file that cannot be opened prints "%s: %u\n".
// A record that the disk cuts short is taken back: the file holds whole
// records only.
void appendHistoryRecord(MutexSem& logMutex, const std::string& path, const HistoryRecord& record);
// Size of the regular file at `path`, 0 when there is none.
uint32_t historyFileSize(const std::string& path);
