#include "common/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json/cp866.h"
#include "common/json/json_document.h"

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

// One escaping rule for all JSON the programs write: nlohmann-json's. A text
// of printable ASCII without quote or backslash is the same either way and
// is copied as it is, which keeps long listings fast.
void AppendJsonString(std::string& out, std::string_view utf8) {
  const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += utf8;
    out += '"';
  } else {
    out += DumpJson(Json(std::string(utf8)));
  }
}

// Printable ASCII is the same in both: only other texts are converted.
void AppendJsonCp866(std::string& out, std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  if (ascii)
    AppendJsonString(out, text);
  else
    AppendJsonString(out, Cp866ToUtf8(text));
}

JsonWriter& JsonWriter::key(std::string_view name) {
  separate();
  AppendJsonString(text_, name);
  text_ += ':';
  comma_ = false;  // the member's value follows without a comma
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view utf8) {
  separate();
  AppendJsonString(text_, utf8);
  return *this;
}

JsonWriter& JsonWriter::cp866(std::string_view text) {
  separate();
  AppendJsonCp866(text_, text);
  return *this;
}

JsonWriter& JsonWriter::number(int64_t value) {
  separate();
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  return *this;
}

JsonWriter& JsonWriter::number(uint64_t value) {
  separate();
  char digits[24];
  text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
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
