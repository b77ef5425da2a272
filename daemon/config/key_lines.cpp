/*
 * Reads an unsigned decimal strictly: empty text, a sign, trailing characters or overflow fail,
 * leaving `out` unchanged.
 */
#include "daemon/config/key_lines.h"

#include <charconv>

bool ParseDecimal(std::string_view text, uint32_t& out) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}
