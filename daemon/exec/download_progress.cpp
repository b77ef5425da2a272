#include "daemon/exec/download_progress.h"

#include "daemon/exec/command_template.h"
#include "platform/files.h"

std::optional<uint64_t> DownloadedBytesNow(const JobSpec& jobSpec) {
  Text path = JobFilePath(jobSpec);
  uint64_t bytes = 0;
  if (!path || QueryFileSizeNoFollow(*path, bytes) != NO_ERROR) return std::nullopt;
  return bytes;
}
