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

std::string LogSafeUrl(std::string_view url) {
  // Every "scheme://" of the text (a command line may hold several URLs): its
  // user part ends at the last "@" before the path, query or fragment.
  std::string masked;
  size_t done = 0;
  for (size_t scheme = url.find("://"); scheme != std::string_view::npos; scheme = url.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?# ", start), url.size());
    const std::string_view authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    const size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    masked += url.substr(done, start + colon + 1 - done);
    masked += "***";
    done = start + at;
  }
  masked += url.substr(done);
  return LogSafe(masked);
}
