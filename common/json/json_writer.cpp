/*
 * Builds JSON by appending to one string, with a single flag in place of a stack of nesting levels
 * to decide where commas go. Values and keys first pass through separate(), which writes a comma
 * if the flag is set and then sets it. Opening a container or writing a key clears the flag;
 * closing a container sets it. The caller pairs begins with ends and writes a key before each
 * member's value.
 */
#include "common/json/json_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json/cp866.h"

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

void JsonWriter::separate() {
  if (comma_) text_ += ',';
  comma_ = true;
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  text_ += '{';
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  text_ += '}';
  // The closed container was itself a value of the enclosing level, so whatever follows it there
  // needs a comma.
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  text_ += '[';
  comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  text_ += ']';
  comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  quoted(name);
  text_ += ':';
  comma_ = false;  // the member's value follows without a comma
  return *this;
}

void JsonWriter::quoted(std::string_view utf8) {
  text_ += '"';
  for (char c : utf8) {
    // Where char is signed, bytes from 0x80 up are negative; the unsigned copy keeps UTF-8 out of
    // the control-byte branch.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': text_ += "\\\""; break;
      case '\\': text_ += "\\\\"; break;
      case '\n': text_ += "\\n"; break;
      case '\r': text_ += "\\r"; break;
      case '\t': text_ += "\\t"; break;
      default:
        if (byte < 0x20) {
          text_ += "\\u00";
          text_ += kHex[byte >> 4];
          text_ += kHex[byte & 15];
        } else {
          text_ += c;
        }
    }
  }
  text_ += '"';
}

JsonWriter& JsonWriter::string(std::string_view utf8) {
  separate();
  quoted(utf8);
  return *this;
}

JsonWriter& JsonWriter::cp866(std::string_view text) { return string(Cp866ToUtf8(text)); }

JsonWriter& JsonWriter::number(int64_t value) {
  separate();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::number(uint64_t value) {
  separate();
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  // null() calls separate() itself, so this test must come before the call below.
  if (!std::isfinite(value)) return null();
  separate();
  char digits[32];
  // The shortest of the exact forms that reads back as the same double.
  for (int precision = 1; precision <= 17; ++precision) {
    // For 42.0, one digit gives 4e+01, which reads back as 40; two digits give 42 and end the
    // loop.
    std::snprintf(digits, sizeof digits, "%.*g", precision, value);
    if (std::strtod(digits, nullptr) == value) break;
  }
  text_ += digits;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  text_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  text_ += json;
  return *this;
}
