// Look-ups over tables of {id, name} pairs that end with a pair whose name is
// null. Names compare with CompareNoCase (code page 866 folding). Re-entrant.
#pragma once

#include <cstdint>
#include <string_view>

struct NameId {
  int32_t id;
  const char* name;
};

// The id of the first pair whose name equals `name`; when none does, the end
// pair's id if `endOnMiss`, else the first pair's id.
int32_t LookupNameId(const NameId* table, std::string_view name, bool endOnMiss);
// The name of the first pair with `id`, or null when no pair has it.
const char* LookupIdName(const NameId* table, int32_t id);
