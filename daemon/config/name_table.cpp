#include "daemon/config/name_table.h"

#include "daemon/config/text_helpers.h"

int32_t LookupNameId(const NameId* table, std::string_view name, bool endOnMiss) {
  // A name that was never given (a null view) is not looked for.
  if (name.data() == nullptr) return table[0].id;
  const NameId* pair = table;
  for (; pair->name != nullptr; ++pair) {
    if (EqualNoCase(pair->name, name)) return pair->id;
  }
  return endOnMiss ? pair->id : table[0].id;
}

const char* LookupIdName(const NameId* table, int32_t id) {
  for (const NameId* pair = table; pair->name != nullptr; ++pair) {
    if (pair->id == id) return pair->name;
  }
  return nullptr;
}
