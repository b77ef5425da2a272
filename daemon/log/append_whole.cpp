#include "daemon/log/append_whole.h"

#include <cstdint>
#include <optional>

#include "platform/files.h"

ApiRet AppendWholeFrom(File& file, std::optional<uint64_t> before, const void* data, size_t size) {
  const ApiRet rc = file.write(data, size);
  if (rc == NO_ERROR || !before) return rc;
  // Only what this write added is taken back: a file that was emptied
  // meanwhile must not grow again with zero bytes.
  uint64_t now = 0;
  if (file.size(now) == NO_ERROR && now > *before) (void)file.truncate(*before);
  return rc;
}
