/*
 * Wraps the interpreter's variable pool for one value at a time and builds the compound names used
 * under a stem.
 */
#include "daemon/rexx/rexx_variables.h"

uint32_t setRexxVariable(std::string_view name, const std::optional<std::string>& value) {
  // kRexxVarNew is masked out because it only reports that the variable was just created, so a
  // nonzero result means failure.
  return RexxPoolSet(name, value ? std::string_view(*value) : std::string_view()) & ~kRexxVarNew;
}

FetchedVariable fetchRexxVariable(std::string_view name) {
  FetchedVariable fetched;
  fetched.rc = RexxPoolFetch(name, fetched.value);
  return fetched;
}

std::optional<std::string> StemOf(const std::optional<std::string_view>& argument) {
  if (!argument) return std::nullopt;
  std::string stem(*argument);
  if (stem.empty() || stem.back() != '.') stem += '.';
  return stem;
}

std::string ItemVariable(const std::string& stem, uint32_t index, const char* name) {
  // With the stem "SYS." and the name "PID", index 0 gives "SYS._PID" and index 2 gives
  // "SYS.2._PID".
  if (index == 0) return stem + "_" + name;
  return stem + std::to_string(index) + "._" + name;
}

std::string CountVariable(const std::string& stem) { return stem + "0"; }
