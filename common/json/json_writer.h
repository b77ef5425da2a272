// A small writer of JSON text, shared by every program that speaks JSON: the
// history viewer's export, the daemon's event log and its listing. Values go
// straight into one string; commas between members and elements are placed by
// the writer. Texts of the daemon (code page 866) are converted to UTF-8 on
// the way in; texts are escaped by nlohmann-json's rule, the one of every
// JSON document the programs write (json_document.h): control bytes, quotes
// and backslashes escaped, so the text never holds a raw byte below 0x20 (ESC
// included), and bytes that are no UTF-8 replaced. Not thread-safe: one
// writer per document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A text as one JSON string (quotes included) appended to `out`, by the
// writer's escaping rule: for the few places that put a long document
// together themselves.
void AppendJsonString(std::string& out, std::string_view utf8);
// The same for a code page 866 text, written as UTF-8.
void AppendJsonCp866(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the object being written.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view utf8);
  // A code page 866 text, written as UTF-8.
  JsonWriter& cp866(std::string_view text);
  JsonWriter& number(int64_t value);
  JsonWriter& number(uint64_t value);
  JsonWriter& number(uint32_t value) { return number(static_cast<uint64_t>(value)); }
  JsonWriter& number(int32_t value) { return number(static_cast<int64_t>(value)); }
  // A finite number in its shortest exact form; NaN and infinities as null.
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // Raw JSON text that is already a whole value.
  JsonWriter& raw(std::string_view json);

  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }
  void clear() {
    text_.clear();
    comma_ = false;
  }

 private:
  void separate();

  std::string text_;
  bool comma_ = false;  // a value was written at this level: the next needs a comma
};
