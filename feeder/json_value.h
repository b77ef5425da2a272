// A small reader of JSON documents: the daemon's queue listing and the lines
// of its event log. Only reading; every value keeps its text as written for
// numbers, so that sizes and codes pass on unchanged. Re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct JsonValue {
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // a string's bytes (UTF-8, escapes decoded) or a number as written
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  // The member `name` of an object; null when absent or not an object.
  const JsonValue* find(std::string_view name) const;
};


// The value of a whole document (blanks around it allowed); none when the
// text is not one JSON value or nests deeper than 64 levels.
std::optional<JsonValue> ParseJson(std::string_view text);
