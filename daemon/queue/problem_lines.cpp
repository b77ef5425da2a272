#include "daemon/queue/problem_lines.h"

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"

namespace {
constexpr uint32_t kMsgMoreProblemLines = 118;
}  // namespace

void ProblemLines::finish(const std::string& path) const {
  if (count_ <= kShown) return;
  WriteLog(CurrentLogFile(), 0, MessageText(kMsgMoreProblemLines), static_cast<unsigned long>(count_ - kShown),
           LogSafe(path).c_str());
}
