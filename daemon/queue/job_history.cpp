#include "daemon/queue/job_history.h"

#include <algorithm>
#include <cstring>

#include "daemon/queue/job.h"

namespace {

// Copies at most size - 1 bytes of the text and zero-fills the rest of the
// field, so every stored text ends in a NUL and carries nothing after it.
void CopyField(char* field, size_t size, const JobText& text) {
  std::memset(field, 0, size);
  if (!text) return;
  std::memcpy(field, text->data(), std::min(text->size(), size - 1));
}

}  // namespace

void fillHistoryFromJob(HistoryRecord& record, const Job& job, uint16_t status) {
  CopyField(record.User, sizeof record.User, job.jobSpec.User);
  record.EndTime = job.EndTime;
  if (!job.lastRun().runTimeCounted) {
    record.TotalTime += static_cast<double>(job.EndTime) - static_cast<double>(job.BeginTime);
  }
  record.Status = status;
  CopyField(record.File, sizeof record.File, job.jobSpec.File);
}
