/*
 * Decides which history records are shown and turns time arguments into the seconds they are
 * compared with. ParseTimeArgument reads its text left to right through small helpers that share
 * one position, which moves on only past what has matched. Its results can serve as the bounds
 * that passes() checks against EndTime. HistoryStatusWord supplies the words that the status
 * filter compares.
 */
#include "viewer/record_filter.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/json/cp866.h"

namespace {

// Reads exactly `digits` decimal digits at `at`.
bool Digits(std::string_view text, size_t& at, size_t digits, int& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The position moves only after every digit has matched, so a failed call leaves it in place,
  // though value may already have changed.
  at += digits;
  return true;
}

bool Expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "Z", "+HH:MM" or "-HH:MM" at `at`, as seconds east of UTC.
bool ZoneOffset(std::string_view text, size_t& at, int& offset) {
  if (Expect(text, at, 'Z')) {
    offset = 0;
    return true;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  const int sign = text[at++] == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  if (!Digits(text, at, 2, hours) || !Expect(text, at, ':') || !Digits(text, at, 2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  // The sign covers minutes as well as hours: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
  offset = sign * (hours * 3600 + minutes * 60);
  return true;
}

// strnlen stops at the field size, so a name that fills its whole field needs no terminating zero.
std::string_view FieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

}  // namespace

const char* HistoryStatusWord(uint16_t status) {
  if (status == kHistoryCompleted) return "completed";
  if (status == kHistoryDeleted) return "deleted";
  return "unknown";
}

// Different criteria must all hold, while within users or statuses one match is enough. An empty
// list or unset bound restricts nothing.
bool RecordFilter::passes(const HistoryRecord& record) const {
  if (since && record.EndTime < *since) return false;
  if (until && record.EndTime > *until) return false;
  if (!statuses.empty() &&
      std::find(statuses.begin(), statuses.end(), HistoryStatusWord(record.Status)) == statuses.end())
    return false;
  if (users.empty()) return true;
  const std::string_view user = FieldText(record.User, kHistoryUserSize);
  const std::string utf8 = Cp866ToUtf8(user);
  // The wanted name may be in either encoding, so it is compared with the raw bytes and with their
  // UTF-8 form.
  return std::any_of(users.begin(), users.end(),
                     [&](const std::string& wanted) { return wanted == user || wanted == utf8; });
}

std::optional<int64_t> ParseTimeArgument(std::string_view text, bool endOfDay) {
  if (!text.empty() && text[0] == '@') {
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), seconds);
    // The number must reach the end of the text, so "@12x" is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.size() == 1) return std::nullopt;
    return seconds;
  }
  struct tm parts = {};
  size_t at = 0;
  int year = 0, month = 0, day = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  bool dateOnly = at == text.size();
  if (!dateOnly) {
    // Reading text[at] is within bounds here, because a text that ended after the date has set
    // dateOnly.
    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    ++at;
    if (!Digits(text, at, 2, parts.tm_hour) || !Expect(text, at, ':') || !Digits(text, at, 2, parts.tm_min))
      return std::nullopt;
    if (at < text.size() && text[at] == ':' && !(++at, Digits(text, at, 2, parts.tm_sec))) return std::nullopt;
    if (parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) return std::nullopt;
  } else if (endOfDay) {
    parts.tm_hour = 23;
    parts.tm_min = 59;
    parts.tm_sec = 59;
  }
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  std::optional<int> offset;
  if (!dateOnly && at < text.size()) {
    int east = 0;
    if (!ZoneOffset(text, at, east)) return std::nullopt;
    offset = east;
  }
  if (at != text.size()) return std::nullopt;
  int64_t seconds = 0;
  if (offset) {
    // The written time is converted as if it were UTC, then the offset is taken off: 12:00+02:00
    // becomes 12:00 minus 7200 seconds, 10:00 UTC. parts keeps the written date, which the check
    // below relies on.
    seconds = static_cast<int64_t>(timegm(&parts)) - *offset;
  } else {
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    parts.tm_isdst = -1;
    seconds = static_cast<int64_t>(mktime(&parts));
  }
  // A day the month does not have (30 February) has moved into the next one.
  if (parts.tm_mon != month - 1 || parts.tm_mday != day) return std::nullopt;
  return seconds;
}
