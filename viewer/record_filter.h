// Which history records the viewer shows: by user, by the time a job ended
// and by status. An empty filter passes every record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/history/history_record.h"

// Status words of the viewer's options and exports.
const char* HistoryStatusWord(uint16_t status);  // "completed", "deleted" or "unknown"

struct RecordFilter {
  std::vector<std::string> users;    // any of them, byte for byte (code page 866 or UTF-8)
  std::vector<std::string> statuses;  // any of the status words
  std::optional<int64_t> since;      // EndTime at this time or later
  std::optional<int64_t> until;      // EndTime at this time or earlier

  bool passes(const HistoryRecord& record) const;
};

// A time of the command line in seconds since 1970: "@SECONDS", or
// "YYYY-MM-DD" with an optional "THH:MM" or "THH:MM:SS" (a blank may stand for
// the "T"), followed by "Z", "+HH:MM" or "-HH:MM", or by nothing for the
// local time. A date alone is the start of that day, or with `endOfDay` its
// last second. None when the text is not such a time.
std::optional<int64_t> ParseTimeArgument(std::string_view text, bool endOfDay);
