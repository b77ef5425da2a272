// JSON text written in one pass, for the system's machine-readable outputs
// (the control pipe's JSON listing, event lines): objects, arrays, keys and
// values with the commas put in and the strings escaped, and the ISO 8601 UTC
// form of times.
//
// Strings go in as UTF-8 (code page 866 texts through Cp866ToUtf8 first). A
// byte sequence that is not UTF-8 becomes U+FFFD and every control character
// is escaped (ESC as \u001b), so the text is always valid JSON and never holds
// a control byte: a reader can end a document at 0x1B or at a line feed. A
// writer belongs to one thread; the functions are re-entrant.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the object being written.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view utf8);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  template <typename T>
    requires std::is_integral_v<T>
  JsonWriter& number(T value) {
    beforeValue();
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
  }
  // The number, or null when there is none.
  template <typename T>
  JsonWriter& number(const std::optional<T>& value) {
    return value ? number(*value) : null();
  }

  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  std::vector<bool> hasItem_;  // per open container: an item is written
  bool afterKey_ = false;
};

// The string as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view utf8);

// Seconds since 1970 as "2026-12-25T23:59:59Z".
std::string IsoUtcTime(int64_t seconds);
// Milliseconds since 1970 as "2026-12-25T23:59:59.123Z".
std::string IsoUtcTimeMs(int64_t milliseconds);
