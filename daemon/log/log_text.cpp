#include "daemon/log/log_text.h"

#include <algorithm>

#include "daemon/config/url.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string LogSafe(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (!IsControl(c)) {
      out += byte;
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string LogSafeUrl(std::string_view url) { return LogSafe(MaskUrlPasswords(url)); }
