#include "daemon/core/instance_lock.h"

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"

namespace {
constexpr uint32_t kMsgSecondInstance = 85;
constexpr uint32_t kExitCode = 128;
constexpr char kLockName[] = ".QarvelD.lock";
}  // namespace

bool InstanceLock::take(const std::string& jobPath) {
  if (held() && jobPath_ == jobPath) return true;
  const std::string path = jobPath + "/" + kLockName;
  FileLock lock;
  // Submitters may write the job folder: a file of theirs under the lock's
  // name must not keep the daemon from starting.
  const ApiRet rc = lock.acquireInPlaceOf(path);
  if (rc != NO_ERROR) {
    // Whoever started the daemon must see why it did not run.
    LogEcho echo;
    if (rc == ERROR_SHARING_VIOLATION) {
      WriteLog(log_, kExitCode, MessageText(kMsgSecondInstance), LogSafe(jobPath).c_str());
    } else {
      ReportOsError(log_, rc, "%s", LogSafe(path).c_str());
    }
    return false;
  }
  lock_ = std::move(lock);
  jobPath_ = jobPath;
  return true;
}
