#include "daemon/log/history_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/files.h"

#if QARVEL_BINLOG
#include "daemon/log/append_whole.h"
#include "platform/semaphores.h"

void appendHistoryRecord(MutexSem& logMutex, const std::string& path, const HistoryRecord& record) {
  if (path.empty()) return;
  SemLock lock(logMutex);
  File history;
  ApiRet rc = history.open(path, OpenAction::kCreateOrOpen, OpenAccess::kAppend);
  if (rc != NO_ERROR) {
    std::fprintf(stderr, "%s: %u\n", path.c_str(), static_cast<unsigned>(rc));
    return;
  }
  uint64_t size = 0;
  bool empty = history.size(size) == NO_ERROR && size == 0;
  // Header and first record go out in one write, so that a reader never
  // finds a header without its record because of us.
  unsigned char bytes[kHistoryHeaderSize + kHistoryRecordSize];
  size_t length = 0;
  if (empty) {
    EncodeHistoryHeader(bytes);
    length = kHistoryHeaderSize;
  }
  EncodeHistoryRecord(record, bytes + length);
  length += kHistoryRecordSize;
  (void)AppendWhole(history, bytes, length);  // a full disk loses the whole record, nothing else
}
#endif

uint32_t historyFileSize(const std::string& path) {
  uint64_t bytes = 0;
  if (QueryFileSize(path, bytes) != NO_ERROR) return 0;
  // The record has 32 bits for the length; a bigger file reads as the largest.
  return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(bytes);
}
