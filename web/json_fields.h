// Small helpers for the JSON that QarvelWeb reads and writes with
// nlohmann-json, without exceptions: a text written always as valid UTF-8,
// and members read only when they have the type asked for.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using Json = nlohmann::ordered_json;

// The document, or a discarded value when the text is not JSON.
inline Json ParseJsonText(const std::string& text) { return Json::parse(text, nullptr, /*allow_exceptions=*/false); }

inline std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The member as a text; none when it is missing, null or of another type.
inline std::optional<std::string> TextMember(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
