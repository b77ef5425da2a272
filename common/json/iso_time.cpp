/*
 * Splits a count of seconds into a day number and a time of day, turns the day into a date by
 * integer arithmetic and writes both as fixed-width text. The string forms run the writer on a
 * stack buffer; the millisecond one then overwrites the final Z with the fraction.
 */
#include "common/json/iso_time.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's
// algorithm: whole 400-year eras, then the year within the era from March).
Civil CivilFromDays(int64_t days) {
  // Day 0 becomes 0000-03-01, so a leap day falls at the end of its year. For 1970-01-01, 719468
  // gives era 4, year 369 of it and day 306 from March, hence month 1, day 1 of 4 * 400 + 369 + 1
  // = 1970.
  days += 719468;
  // Division truncates toward zero; the offset makes it round down for negative days.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const auto day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  return Civil{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Fills from the right with leading zeros; digits beyond `width` are dropped.
char* Digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

char* WriteIsoTime(char* out, int64_t seconds) {
  // Far beyond any calendar: the day count alone would overflow.
  constexpr int64_t kLimit = int64_t{1} << 50;
  if (seconds > kLimit || seconds < -kLimit) seconds = 0;
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // A remainder takes the dividend's sign: -1 becomes day -1 and second 86399, the last second of
  // 1969-12-31.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  Civil date = CivilFromDays(days);
  if (date.year < 0 || date.year > 9999) {
    date = CivilFromDays(0);
    rest = 0;
  }
  const auto second = static_cast<unsigned>(rest);
  out = Digits(out, static_cast<unsigned>(date.year), 4);
  *out++ = '-';
  out = Digits(out, date.month, 2);
  *out++ = '-';
  out = Digits(out, date.day, 2);
  *out++ = 'T';
  out = Digits(out, second / 3600, 2);
  *out++ = ':';
  out = Digits(out, second / 60 % 60, 2);
  *out++ = ':';
  out = Digits(out, second % 60, 2);
  *out++ = 'Z';
  return out;
}

std::string IsoTime(int64_t seconds) {
  char text[kIsoTimeSize];
  return std::string(text, WriteIsoTime(text, seconds));
}

std::string IsoTimeMs(int64_t milliseconds) {
  int64_t seconds = milliseconds / 1000;
  int64_t rest = milliseconds % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  char text[kIsoTimeSize + 4];
  char* end = WriteIsoTime(text, seconds) - 1;  // the fraction goes before the Z
  *end++ = '.';
  end = Digits(end, static_cast<unsigned>(rest), 3);
  *end++ = 'Z';
  return std::string(text, end);
}
