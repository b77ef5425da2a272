// Times as ISO 8601 text in UTC, the form of every time in the JSON and CSV
// that the programs write: "2026-12-25T23:59:59Z", and with milliseconds
// "2026-12-25T23:59:59.123Z". Only the years 0 to 9999 are written; any
// other time gives the epoch. Re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Seconds since 1970-01-01T00:00:00Z.
std::string IsoTime(int64_t seconds);
// Milliseconds since 1970-01-01T00:00:00Z.
std::string IsoTimeMs(int64_t milliseconds);

// The same as IsoTime into `out` (kIsoTimeSize bytes, no NUL): for listings
// that write many times, without a text or a call to the C library each.
constexpr size_t kIsoTimeSize = 20;
char* WriteIsoTime(char* out, int64_t seconds);
