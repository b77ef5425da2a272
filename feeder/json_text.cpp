/*
 * Looks up one member and hands out its text, which strings and numbers share.
 */
#include "feeder/json_text.h"

std::optional<std::string> JsonText(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  if (!value || (value->type != JsonValue::Type::kString && value->type != JsonValue::Type::kNumber))
    return std::nullopt;
  return value->text;
}
