#pragma once
// The "Key value" files of the programs beside the daemon (QarvelFeed,
// QarvelWeb): one key and its value a line, ';' starts a comment, keys are
// matched without regard to case. A table of keys says how each value is
// stored; a report names a key it does not know by the key alone, so that a
// misspelt secret never shows, and a secret key's bad value by its key alone.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "daemon/config/text_helpers.h"

template <typename Settings>
struct SettingKey {
  const char* name;
  std::function<bool(Settings&, std::string_view)> store;
  bool secret = false;
};

// A plain decimal number that fits 32 bits, nothing before or after it.
bool ParseDecimal(std::string_view text, uint32_t& out);

// Stores every line's value through its key; false when a line was unknown
// or its value bad, each said in `problems`.
template <typename Settings, size_t N>
bool ReadKeyLines(std::string_view text, const SettingKey<Settings> (&keys)[N], Settings& s,
                  std::string& problems) {
  std::string rest(text);
  std::string_view view = rest;
  std::string_view line;
  bool ok = true;
  while (NextLine(view, line, ";")) {
    std::string_view key;
    (void)NextWord(line, 1, key);
    std::string_view value = line.substr(key.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    const SettingKey<Settings>* found = nullptr;
    for (const SettingKey<Settings>& k : keys)
      if (EqualNoCase(key, k.name)) found = &k;
    if (!found) {
      problems += "unknown key: " + std::string(key) + "\n";
      ok = false;
    } else if (value.empty() || !found->store(s, value)) {
      problems += "bad value: " + std::string(found->secret ? key : line) + "\n";
      ok = false;
    }
  }
  return ok;
}
