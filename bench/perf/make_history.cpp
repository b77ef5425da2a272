// Writes a history file of COUNT records as the daemon appends them, for the
// viewer's figure:  make_history PATH COUNT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/history/history_record.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const size_t count = std::strtoul(argv[2], nullptr, 10);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  // One buffer serves the header and then each record, so the header must not be larger than a
  // record.
  unsigned char bytes[kHistoryRecordSize];
  EncodeHistoryHeader(bytes);
  std::fwrite(bytes, 1, kHistoryHeaderSize, out);
  for (size_t n = 0; n < count; ++n) {
    HistoryRecord record;
    std::snprintf(record.User, sizeof record.User, "user%02zu", n % 100);
    std::snprintf(record.File, sizeof record.File, "archive-%07zu.tgz", n % 10000000);
    // Start times rise by 7 s a record and lengths run from 0 to 299 s: record 1234 begins at
    // 1700008638 and ends 34 s later, and TotalTime agrees with that difference.
    record.BeginTime = 1700000000 + static_cast<int32_t>(n * 7);
    record.EndTime = record.BeginTime + static_cast<int32_t>(n % 300);
    record.TotalTime = static_cast<double>(n % 300);
    record.TotalLen = static_cast<uint32_t>(n * 1031);
    // Records 0, 10, 20 and so on are marked deleted, the rest completed.
    record.Status = n % 10 == 0 ? kHistoryDeleted : kHistoryCompleted;
    EncodeHistoryRecord(record, bytes);
    std::fwrite(bytes, 1, kHistoryRecordSize, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
