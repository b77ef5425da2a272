#include "daemon/queue/time_limit.h"

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job.h"

namespace {
constexpr uint32_t kMsgTimeLimit = 86;
}  // namespace

bool RunPastTimeLimit(const Job& job, uint16_t limitSeconds, int64_t now) {
  // BeginTime has whole seconds: more than the limit between the two stamps
  // means the run has surely lasted longer than the limit.
  return limitSeconds != 0 && now - job.BeginTime > limitSeconds;
}

void ReportTimeLimit(Logger& log, const Job& job, uint16_t limitSeconds) {
  WriteLog(log, ERROR_TIMEOUT, MessageText(kMsgTimeLimit), static_cast<unsigned>(limitSeconds));
  WriteLog(log, 0, "%s", LogSafeUrl(job.jobSpec.URL.value_or("")).c_str());
}
