#include "daemon/config/url.h"

#include <algorithm>
#include <vector>

#include "daemon/config/text_helpers.h"
#include "daemon/messages/message_catalog.h"

namespace {

constexpr std::string_view kSafe = "$-_.+!*'(),/;:@=";
constexpr std::string_view kFtpSafe = "$-_.+!*'(),/?:@=";

bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0xAF) ||
         (c >= 0xE0 && c <= 0xF7);
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsSchemeChar(unsigned char c) { return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'; }

// A byte that escaping leaves as it is. In the network location a "/" or
// "?" stays encoded: decoded, it would end the user part early, change the
// host the URL names and show a password's rest as a path.
bool IsKept(unsigned char c, std::string_view safe, bool authority = false) {
  if (authority && (c == '/' || c == '?')) return false;
  return IsLetter(c) || IsDigit(c) || safe.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsPlain(std::string_view text, std::string_view safe, bool authority = false) {
  return std::all_of(text.begin(), text.end(),
                     [safe, authority](char c) { return IsKept(static_cast<unsigned char>(c), safe, authority); });
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Cuts `rest` at the first `mark`: the text after it (when there is any)
// becomes `part`, the mark and what follows it leave `rest`.
void CutAt(std::string_view& rest, char mark, std::optional<std::string>& part) {
  size_t at = rest.find(mark);
  if (at == std::string_view::npos) return;
  if (at + 1 < rest.size()) part = std::string(rest.substr(at + 1));
  rest = rest.substr(0, at);
}

// Whether resolving the segments of `path` (which holds a "/") changes
// nothing: no empty segment inside it and no segment ending in ".".
bool IsNormalPath(std::string_view path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && (path[i - 1] == '/' || path[i - 1] == '.')) return false;
  }
  return path.back() != '.';
}

// Dot segments resolved: the path under which two spellings of one
// address meet.
std::string NormalisePath(const std::string& path) {
  if (path.find('/') == std::string::npos) return path == "." || path == ".." ? "/" : path;
  // Most paths are normal already; they need no segments taken apart.
  if (IsNormalPath(path)) return path;
  bool leading = path.front() == '/';
  bool trailing = path.back() == '/';
  std::vector<std::string> segments;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (segments.back() == "." || segments.back() == "..") trailing = true;
  std::erase_if(segments, [](const std::string& s) { return s.empty() || s == "."; });
  for (std::string& segment : segments) {
    size_t n = segment.size();
    if (n >= 2 && segment[n - 1] == '.' && segment[n - 2] != '.') segment.pop_back();
  }
  for (auto up = std::find(segments.begin(), segments.end(), ".."); up != segments.end();
       up = std::find(segments.begin(), segments.end(), "..")) {
    segments.erase(up == segments.begin() ? up : segments.erase(up - 1));
  }
  std::string result = leading ? "/" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += '/';
    result += segments[i];
  }
  if (trailing && result != "/") result += '/';
  return result.empty() ? "/" : result;
}

}  // namespace

Url::Url(std::optional<std::string_view> text) {
  if (!text) return;
  std::string_view rest = *text;
  if (size_t nul = rest.find('\0'); nul != std::string_view::npos) rest = rest.substr(0, nul);
  if (rest.empty()) return;
  valid = 1;
  parse(rest);
  const std::string_view safe = safeSet();
  for (std::optional<std::string>* part : {&netLoc, &path, &params, &query, &fragment}) {
    if (!*part) continue;
    // A part without "%" and without unsafe bytes is its own encoded form.
    if (part == &netLoc) {
      escapeNetLoc();
      continue;
    }
    if (!(*part)->empty() && IsPlain(**part, safe)) continue;
    std::optional<std::string> plain = unescape(**part);
    *part = plain ? escape(*plain) : std::nullopt;
  }
}

void Url::escapeNetLoc() {
  // Only the user part (up to the last "@") keeps "/" and "?" encoded.
  const size_t at = netLoc->rfind('@');
  const std::string_view user = at == std::string::npos ? std::string_view() : std::string_view(*netLoc).substr(0, at);
  const std::string_view host = at == std::string::npos ? std::string_view(*netLoc) : std::string_view(*netLoc).substr(at + 1);
  const std::string_view safe = safeSet();
  auto settled = [&](std::string_view text, bool authority) -> std::string {
    if (text.empty() || IsPlain(text, safe, authority)) return std::string(text);
    std::optional<std::string> plain = unescape(text);
    return plain ? escape(*plain, authority).value_or("") : std::string();
  };
  std::string composed = at == std::string::npos ? settled(host, false) : settled(user, true) + "@" + settled(host, false);
  netLoc = composed.empty() ? std::nullopt : std::optional<std::string>(std::move(composed));
}

std::string_view Url::safeSet() const { return scheme && EqualNoCase(*scheme, "ftp") ? kFtpSafe : kSafe; }

namespace {

// Where the scheme of `rest` (a URL without its fragment) ends: its ":",
// when only scheme characters come before it.
size_t SchemeEnd(std::string_view rest) {
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos ||
      !std::all_of(rest.begin(), rest.begin() + colon, [](char c) { return IsSchemeChar(c); })) {
    return std::string_view::npos;
  }
  return colon;
}

}  // namespace

std::optional<std::string_view> Url::schemeOf(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  text = text.substr(0, text.find('#'));
  const size_t colon = SchemeEnd(text);
  if (colon == std::string_view::npos) return std::nullopt;
  return text.substr(0, colon);
}

void Url::parse(std::string_view rest) {
  CutAt(rest, '#', fragment);
  if (rest.empty()) return;

  if (const size_t colon = SchemeEnd(rest); colon != std::string_view::npos) {
    scheme = std::string(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
    if (rest.empty()) return;
  }

  if (rest.starts_with("//")) {
    size_t slash = rest.find('/', 2);
    netLoc = std::string(rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (rest.empty()) return;
  }

  CutAt(rest, '?', query);
  if (rest.empty()) return;
  CutAt(rest, ';', params);
  if (rest.empty()) return;
  path = std::string(rest);
  const size_t slash = rest.rfind('/');
  writtenSegment_ = std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

std::string Url::compose() {
  if (path) path = NormalisePath(*path);
  std::string text;
  text.reserve(8 + (scheme ? scheme->size() : 0) + (netLoc ? netLoc->size() : 0) + (path ? path->size() : 0) +
               (params ? params->size() : 0) + (query ? query->size() : 0) + (fragment ? fragment->size() : 0));
  auto put = [&text](std::string_view mark, const std::optional<std::string>& part) {
    if (!part) return;
    text += mark;
    text += *part;
  };
  if (scheme) {
    text += *scheme;
    text += ':';
  }
  put("//", netLoc);
  put("", path);
  put(";", params);
  put("?", query);
  put("#", fragment);
  return text;
}

std::optional<std::string> Url::unescape(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(static_cast<unsigned char>(text[i + 1]));
      int low = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        c = static_cast<unsigned char>(high * 16 + low);
        i += 2;
      }
    }
    if (c == 0) break;  // a NUL, written or decoded, ends the text
    plain += static_cast<char>(c);
  }
  return plain;
}

std::optional<std::string> Url::escape(std::string_view text, bool authority) const {
  if (text.empty()) return std::nullopt;
  const std::string_view safe = safeSet();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsKept(c, safe, authority)) {
      escaped += ch;
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  return escaped;
}

void Url::clear() {
  scheme.reset();
  netLoc.reset();
  path.reset();
  params.reset();
  query.reset();
  fragment.reset();
  valid = 0;
}

namespace {


// The canonical form of the parsed `url` of `text`.
std::optional<std::string> Settle(Url& url, std::optional<std::string_view> text) {
  if (!url.valid) return std::nullopt;
  std::string canonical = url.compose();
  // A text that is its own canonical form parses and composes to itself.
  std::string_view written = *text;
  if (size_t nul = written.find('\0'); nul != std::string_view::npos) written = written.substr(0, nul);
  if (canonical == written) return canonical;
  // A decoded delimiter ("%3F", "%3B", "%2F", "%3A") can make the composed
  // text read differently when it is parsed again. Jobs are found by their
  // canonical URL as the operator sees it, so compose until it stands still.
  for (int round = 0; round < 8 && !canonical.empty(); ++round) {
    Url again(canonical);
    std::string next = again.compose();
    if (next == canonical) break;
    canonical = std::move(next);
  }
  return canonical;
}

}  // namespace

std::string Url::fileName(const Url& url) {
  // Decoded once and encoded again, as every part of a URL is; a decoded "/"
  // stays inside the segment.
  if (url.valid && url.writtenSegment_ && !url.writtenSegment_->empty()) {
    std::optional<std::string> plain = unescape(*url.writtenSegment_);
    std::optional<std::string> encoded = plain ? url.escape(*plain) : std::nullopt;
    if (encoded) {
      std::optional<std::string> part = SafePathPart(*encoded);
      return part ? *part : *encoded;
    }
  }
  return MessageText(82);
}

std::string Url::fileName(std::optional<std::string_view> urlText) { return fileName(Url(urlText)); }

std::optional<std::string> CanonicalUrl(std::optional<std::string_view> text) {
  Url url(text);
  return Settle(url, text);
}

std::optional<std::string> CanonicalUrl(std::optional<std::string_view> text, std::string& fileName) {
  Url url(text);
  fileName = Url::fileName(url);
  return Settle(url, text);
}
