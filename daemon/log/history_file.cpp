#include "daemon/log/history_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/files.h"

#if QARVEL_BINLOG
#include "platform/semaphores.h"

void HistoryFile::append(const std::string& path, const HistoryRecord& record) {
  if (path.empty()) return;
  SemLock lock(logMutex_);
  uint64_t size = 0;
  if (const ApiRet rc = file_.follow(path, size); rc != NO_ERROR) {
    std::fprintf(stderr, "%s: %u\n", path.c_str(), static_cast<unsigned>(rc));
    return;
  }
  // Header and first record go out in one write, so that a reader never
  // finds a header without its record because of us.
  unsigned char bytes[kHistoryHeaderSize + kHistoryRecordSize];
  size_t length = 0;
  if (size == 0) {
    EncodeHistoryHeader(bytes);
    length = kHistoryHeaderSize;
  }
  EncodeHistoryRecord(record, bytes + length);
  length += kHistoryRecordSize;
  (void)file_.append(bytes, length, size);  // a full disk loses the whole record, nothing else
}
#endif

uint32_t historyFileSize(const std::string& path) {
  uint64_t bytes = 0;
  if (QueryFileSize(path, bytes) != NO_ERROR) return 0;
  // The record has 32 bits for the length; a bigger file reads as the largest.
  return bytes > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(bytes);
}
