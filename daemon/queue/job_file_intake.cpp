#include "daemon/queue/job_file_intake.h"

#include <algorithm>

#include "daemon/queue/queshed.h"
#include "platform/semaphores.h"

namespace {

// Files per batch: enough that the lock is taken rarely, few enough that it
// is never held long.
constexpr size_t kBatchFiles = 256;

}  // namespace

void JobFileIntake::offer(const std::string& path) {
  offered_.push_back(path);
  if (offered_.size() >= kBatchFiles) takeIn();
}

bool JobFileIntake::finish() {
  takeIn();
  return queued_;
}

void JobFileIntake::takeIn() {
  if (offered_.empty()) return;
  {
    SemLock lock(queueMutex_);
    std::erase_if(offered_, [this](const std::string& path) { return queue_.holdsFile(path); });
  }
  for (const std::string& path : offered_) read_.push_back(reader_.read(path));
  offered_.clear();
  if (read_.empty()) return;
  SemLock lock(queueMutex_);
  for (JobFileRead& file : read_) {
    if (queue_.addJobFile(std::move(file)) != nullptr) queued_ = true;
  }
  read_.clear();
}
