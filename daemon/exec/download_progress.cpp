/*
 * Prefers the staged file and falls back to the job's own path when there are no settings, no
 * staged path can be formed or its size cannot be read.
 */
#include "daemon/exec/download_progress.h"

#include "daemon/exec/command_template.h"
#include "daemon/exec/staging.h"
#include "platform/files.h"

std::optional<uint64_t> DownloadedBytesNow(const JobSpec& jobSpec) {
  // While it runs, the downloader writes into the run's staging folder.
  uint64_t bytes = 0;
  if (auto settings = CurrentSettings()) {
    Text staged = StagedFilePath(jobSpec, *settings);
    if (staged && QueryFileSizeNoFollow(*staged, bytes) == NO_ERROR) return bytes;
  }
  Text path = JobFilePath(jobSpec);
  if (!path || QueryFileSizeNoFollow(*path, bytes) != NO_ERROR) return std::nullopt;
  return bytes;
}
