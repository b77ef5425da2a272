/*
 * Turns a list of words into a bit mask, so a repeated word changes nothing and an empty text
 * gives 0.
 */
#include "daemon/config/give_up.h"

#include "daemon/config/text_helpers.h"

bool ParseGiveUp(std::string_view text, uint8_t& classes) {
  classes = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(" \t,", at);
    const std::string_view word = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    // Separators in a row, as in "4xx, dns", leave an empty word between them.
    if (word.empty()) continue;
    if (EqualNoCase(word, "4xx")) {
      classes |= kGiveUp4xx;
    } else if (EqualNoCase(word, "dns")) {
      classes |= kGiveUpDns;
    } else if (EqualNoCase(word, "checksum")) {
      classes |= kGiveUpChecksum;
    } else {
      // `classes` keeps the bits of the words before this one.
      return false;
    }
  }
  return true;
}
