// Build tool: turns a UTF-8 catalog source (english.txt, russian.txt) into a
// C++ source that holds its bundles in the stored layout, as code page 866.
//
//   qarvel_catalog_generator <catalog.txt> <other-catalog.txt> <out.cpp>
//
// Each bundle is the code page word 866 (little-endian) followed by exactly 16
// entries of a length byte L and L bytes (the text and its NUL); message n is
// entry n % 16 of bundle n / 16. The other language's catalog is read only to
// check that both catalogs have the same numbers and the same placeholders,
// since callers pass the same arguments whichever language is built in.
// Any problem ends the tool with a message naming the file and line.

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBundleCount = 8;
constexpr int kEntriesPerBundle = 16;
constexpr int kMessageCount = kBundleCount * kEntriesPerBundle;
constexpr size_t kMaxTextBytes = 254;  // L counts the NUL and is one byte
constexpr unsigned kCodePage = 866;

using Catalog = std::map<int, std::string>;  // number -> UTF-8 text

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text between the double quotes of `line`, starting at `pos`, with its
// escapes resolved; none when the notation is broken.
std::optional<std::string> Unescape(const std::string& line, size_t pos) {
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string text;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return i + 1 == line.size() ? std::optional(text) : std::nullopt;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case 'n': text += '\n'; break;
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      case 'x': {
        int high = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
        int low = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
        int byte = high * 16 + low;
        if (high < 0 || low < 0 || byte == 0 || byte > 0x7F) return std::nullopt;
        text += static_cast<char>(byte);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

Catalog ReadCatalog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot be read");
  Catalog catalog;
  std::string line;
  for (int lineNo = 1; std::getline(in, line); ++lineNo) {
    std::string where = path + ":" + std::to_string(lineNo);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab > 3) Fail(where, "expected number, TAB, text");
    int number = 0;
    for (size_t i = 0; i < tab; ++i) {
      if (line[i] < '0' || line[i] > '9') Fail(where, "bad message number");
      number = number * 10 + (line[i] - '0');
    }
    if (number >= kMessageCount) Fail(where, "message number above 127");
    std::optional<std::string> text = Unescape(line, tab + 1);
    if (!text) Fail(where, "text must be one double-quoted string with \\n \\\\ \\\" \\xHH escapes");
    if (!catalog.emplace(number, *text).second) Fail(where, "message listed twice");
  }
  return catalog;
}

std::string ToCodePage866(const std::string& utf8, const std::string& where) {
  iconv_t cd = iconv_open("CP866", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) Fail(where, "no UTF-8 to CP866 conversion available");
  std::string out(utf8.size() + 1, '\0');
  char* inPtr = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || inLeft != 0) Fail(where, "text has no code page 866 form");
  out.resize(out.size() - outLeft);
  return out;
}

// The printf conversions of a text in order ("%s", "%03u", ...), "%%" left out.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t end = i + 1;
    while (end < text.size() && std::string_view("-+ #0123456789.*hlLqjzt").find(text[end]) !=
                                    std::string_view::npos)
      ++end;
    if (end == text.size()) break;
    if (text[end] != '%') found.push_back(text.substr(i, end - i + 1));
    i = end;
  }
  return found;
}

void CheckSameShape(const Catalog& chosen, const std::string& chosenPath, const Catalog& other,
                    const std::string& otherPath) {
  for (const auto& [number, text] : chosen) {
    auto twin = other.find(number);
    std::string where = chosenPath + ": message " + std::to_string(number);
    if (twin == other.end()) Fail(where, "missing in " + otherPath);
    if (Placeholders(text) != Placeholders(twin->second))
      Fail(where, "placeholders differ from " + otherPath);
  }
  for (const auto& [number, text] : other)
    if (!chosen.count(number))
      Fail(otherPath + ": message " + std::to_string(number), "missing in " + chosenPath);
}

std::vector<unsigned char> Bundle(const std::array<std::string, kMessageCount>& texts, int bundle) {
  std::vector<unsigned char> bytes = {kCodePage & 0xFF, kCodePage >> 8};
  for (int entry = 0; entry < kEntriesPerBundle; ++entry) {
    const std::string& text = texts[bundle * kEntriesPerBundle + entry];
    bytes.push_back(static_cast<unsigned char>(text.size() + 1));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  return bytes;
}

std::string Source(const std::array<std::string, kMessageCount>& texts, const std::string& from) {
  std::ostringstream out;
  out << "// Generated by qarvel_catalog_generator from " << from << "; do not edit.\n"
      << "#include \"daemon/messages/message_catalog.h\"\n\nnamespace {\n";
  for (int bundle = 0; bundle < kBundleCount; ++bundle) {
    out << "const unsigned char kBundle" << bundle << "[] = {";
    std::vector<unsigned char> bytes = Bundle(texts, bundle);
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 16 == 0) out << "\n   ";
      char hex[8];
      std::snprintf(hex, sizeof hex, " 0x%02X,", bytes[i]);
      out << hex;
    }
    out << "\n};\n";
  }
  out << "const StoredBundle kBundles[] = {\n";
  for (int bundle = 0; bundle < kBundleCount; ++bundle)
    out << "    {" << bundle << ", kBundle" << bundle << ", sizeof kBundle" << bundle << "},\n";
  out << "};\n}  // namespace\n\n"
      << "std::span<const StoredBundle> CompiledBundles() { return kBundles; }\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Fail("qarvel_catalog_generator", "usage: <catalog.txt> <other-catalog.txt> <out.cpp>");
  Catalog chosen = ReadCatalog(argv[1]);
  Catalog other = ReadCatalog(argv[2]);
  CheckSameShape(chosen, argv[1], other, argv[2]);

  std::array<std::string, kMessageCount> texts;
  for (const auto& [number, utf8] : chosen) {
    std::string where = std::string(argv[1]) + ": message " + std::to_string(number);
    texts[number] = ToCodePage866(utf8, where);
    if (texts[number].size() > kMaxTextBytes) Fail(where, "longer than 254 bytes");
  }
  for (const auto& [number, utf8] : other) {
    std::string where = std::string(argv[2]) + ": message " + std::to_string(number);
    if (ToCodePage866(utf8, where).size() > kMaxTextBytes) Fail(where, "longer than 254 bytes");
  }

  std::string name = argv[1];
  std::string source = Source(texts, name.substr(name.find_last_of('/') + 1));
  std::string temporary = std::string(argv[3]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) Fail(temporary, "cannot be written");
  }
  if (std::rename(temporary.c_str(), argv[3]) != 0) Fail(argv[3], "cannot be written");
  return 0;
}
