// The texts the feeder takes from the daemon's JSON: a member's string or
// number as written. Re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json/json_reader.h"

// The string or number text of an object's member; none when it is absent,
// null or of another type.
std::optional<std::string> JsonText(const JsonValue& object, std::string_view name);
