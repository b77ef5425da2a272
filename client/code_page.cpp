/*
 * Converts text between character sets with iconv, into a buffer that grows on demand, and tells
 * whether the locale's character set is UTF-8. The descriptor is closed on every way out by the
 * class that owns it.
 */
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "client/control_client.h"

namespace {

// Owns one conversion descriptor.
class Converter {
 public:
  Converter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to) {
  Converter converter(from, to);
  if (!converter.ok()) return std::nullopt;
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* next = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(converter.get(), &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1)) {
      // Only a full buffer is recoverable; a byte sequence that is invalid or cut short ends the
      // conversion with no result.
      if (errno != E2BIG) return std::nullopt;
      // Growing may move the buffer, so the position is kept as an offset. iconv has already
      // advanced past what it converted, and the loop goes on from there.
      size_t used = static_cast<size_t>(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
      outLeft = out.size() - used;
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}
