#include "daemon/exec/download_progress.h"

#include "daemon/core/globals.h"
#include "daemon/exec/command_template.h"
#include "platform/files.h"
#include "platform/semaphores.h"

std::optional<uint64_t> DownloadedBytesNow(const JobSpec& jobSpec) {
  Text path = JobFilePath(jobSpec);
  uint64_t bytes = 0;
  if (!path || QueryFileSizeNoFollow(*path, bytes) != NO_ERROR) return std::nullopt;
  return bytes;
}

void RecordDownloadedBytes(Job& job) {
  std::optional<uint64_t> bytes = DownloadedBytesNow(job.jobSpec);
  if (QueueMutex == nullptr) {
    job.Bytes = bytes;
    return;
  }
  SemLock lock(*QueueMutex);
  job.Bytes = bytes;
}
