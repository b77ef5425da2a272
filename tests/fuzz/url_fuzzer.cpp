// Fuzzes the URL parser with any bytes. Properties: no crash and no read
// outside the input; a canonical URL composes to itself when it is parsed and
// composed again; the file name of a job is never empty and names no folder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/url.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A view of exactly the input: the parser must stop at its end.
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Url url(text);
  fuzz::Check(url.valid == (size > 0 && data[0] != '\0' ? 1 : 0), "valid exactly for a non-empty text");
  if (url.valid) (void)url.compose();

  std::optional<std::string> canonical = CanonicalUrl(text);
  fuzz::Check(canonical.has_value() == (url.valid == 1), "a valid URL has a canonical form");
  if (canonical && !canonical->empty()) {
    Url again(*canonical);
    fuzz::Check(again.compose() == *canonical, "a canonical URL composes to itself");
    fuzz::Check(CanonicalUrl(*canonical) == canonical, "the canonical form of a canonical URL is itself");
  }

  std::string file = Url::fileName(text);
  fuzz::Check(!file.empty(), "a job always has a file name");
  fuzz::Check(file.find('/') == std::string::npos, "a file name names no folder");
  return 0;
}
