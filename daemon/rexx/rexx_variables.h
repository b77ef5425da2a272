// Handing values to and from the variables of the script whose external
// function is running on the calling thread, and the names built from a stem.
//
// Only the external functions call these, on the thread of the script that
// called them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rexx.h"

// Stores `value` (none as the empty string) into the script's variable
// `name`, resolved as the script would resolve it. 0 on success, creating the
// variable included; any other value is the interpreter's failure flags.
uint32_t setRexxVariable(std::string_view name, const std::optional<std::string>& value);

struct FetchedVariable {
  uint32_t rc = 0;  // the interpreter's flags unchanged: kRexxVarNew when never set
  std::optional<std::string> value;  // none after a memory failure
};
FetchedVariable fetchRexxVariable(std::string_view name);

// A stem argument: copied, with "." appended when it does not end in one;
// none for an argument the script omitted.
std::optional<std::string> StemOf(const std::optional<std::string_view>& argument);

// stem + "_" + name with index 0 (one item), else stem + index + "._" + name
// (item `index` of a list).
std::string ItemVariable(const std::string& stem, uint32_t index, const char* name);
// stem + "0", the count of a list.
std::string CountVariable(const std::string& stem);
