// JSON documents read and written with nlohmann-json, the one JSON library
// of the programs that take in or give out JSON beside the daemon's own
// streaming writer (json_writer.h, which escapes texts by the same rule).
// Used without exceptions: a text that is no JSON parses to a discarded
// value, members are read only when they have the type asked for, and a
// text that is no UTF-8 is written with U+FFFD in place of its bad bytes.
// Objects keep their members in the order written. Re-entrant.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

// The document; is_discarded() when the text is not one JSON value.
inline Json ParseJsonText(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The value as compact JSON text.
inline std::string DumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The member of an object, or null when the value is no object or lacks it.
inline const Json* FindMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The member as a text; none when it is missing, null or of another type.
inline std::optional<std::string> TextMember(const Json& object, std::string_view name) {
  const Json* value = FindMember(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A text member's characters or a number member as written (compact JSON);
// none when it is missing, null or of another type.
inline std::optional<std::string> ScalarMember(const Json& object, std::string_view name) {
  const Json* value = FindMember(object, name);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return DumpJson(*value);
  return std::nullopt;
}

// The array member; null when it is missing or no array.
inline const Json* ArrayMember(const Json& object, std::string_view name) {
  const Json* value = FindMember(object, name);
  return value != nullptr && value->is_array() ? value : nullptr;
}
