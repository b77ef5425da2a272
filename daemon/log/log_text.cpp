#include "daemon/log/log_text.h"

#include <algorithm>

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

std::string MaskUrlPasswords(std::string_view text) {
  // The user part of each "scheme://" ends at the last "@" before the path,
  // query or fragment. A password may also hold a "/", "?" or "#" as it
  // stands (a text as written, or "%2F" decoded by an older reader): where
  // no "@" comes before them, everything from the first ":" to the next "@"
  // of the same word is taken for a password.
  std::string masked;
  size_t done = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t wordEnd = std::min(text.find_first_of(" \t", start), text.size());
    const size_t end = std::min(text.find_first_of("/?# ", start), wordEnd);
    const std::string_view authority = text.substr(start, end - start);
    size_t at = authority.rfind('@');
    size_t colon = authority.substr(0, at).find(':');
    if (at == std::string_view::npos) {
      colon = authority.find(':');
      const std::string_view word = text.substr(start, wordEnd - start);
      at = word.find('@', colon == std::string_view::npos ? 0 : colon);
      const size_t next = word.find("://");
      if (colon == std::string_view::npos || at == std::string_view::npos || next < at) continue;
    }
    if (colon == std::string_view::npos) continue;
    masked += text.substr(done, start + colon + 1 - done);
    masked += "***";
    done = start + at;
    scheme = std::max(scheme, done >= 3 ? done - 3 : 0);
  }
  masked += text.substr(done);
  return masked;
}

std::string LogSafeUrl(std::string_view url) { return LogSafe(MaskUrlPasswords(url)); }
