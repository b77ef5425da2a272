/*
 * Writes one closing log line for a file's problem lines past the told ones.
 */
#include "daemon/queue/problem_lines.h"

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"

namespace {
constexpr uint32_t kMsgMoreProblemLines = 118;
}  // namespace

void ProblemLines::ReportUntold(Logger& log, uint32_t count, const std::string& path) {
  // Returning here keeps the unsigned subtraction below from wrapping; a count of 12 reports 7.
  if (count <= kShown) return;
  WriteLog(log, 0, MessageText(kMsgMoreProblemLines), static_cast<unsigned long>(count - kShown),
           LogSafe(path).c_str());
}
