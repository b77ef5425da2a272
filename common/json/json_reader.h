// A JSON document read into a tree, for the programs that take in what the
// daemon writes (the control client's views of the JSON listing). Strings are
// UTF-8; numbers are kept as written. Nesting deeper than 64 levels, or any
// text after the document but blanks, is refused. Re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonMember;

struct JsonValue {
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's characters, or a number as written
  std::vector<JsonValue> items;                             // an array's
  std::vector<JsonMember> members;  // an object's, in order

  // The member named `key` of an object; null when there is none.
  const JsonValue* find(std::string_view key) const;
  bool isNull() const { return type == Type::kNull; }
  // The value as a whole number; none for anything else.
  std::optional<int64_t> integer() const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// The document, or none when the text is not one JSON value.
std::optional<JsonValue> ParseJson(std::string_view text);
