#include "daemon/queue/job_file_intake.h"

#include "daemon/queue/queshed.h"
#include "platform/semaphores.h"

namespace {

// Files per batch: enough that the lock is taken rarely, few enough that it
// is never held long.
constexpr size_t kBatchFiles = 256;

}  // namespace

void JobFileIntake::offer(const std::string& path) {
  // The paths' room is kept from batch to batch: a scan of a folder of
  // queued files makes no text per file.
  if (offeredCount_ < offered_.size()) {
    offered_[offeredCount_].assign(path);
  } else {
    offered_.push_back(path);
  }
  if (++offeredCount_ >= kBatchFiles) takeIn();
}

bool JobFileIntake::finish() {
  takeIn();
  return queued_;
}

void JobFileIntake::takeIn() {
  size_t fresh = 0;
  {
    SemLock lock(queue_.mutex());
    fresh = queue_.keepUnqueued(offered_, offeredCount_);
  }
  offeredCount_ = 0;
  if (fresh == 0) return;
  read_.resize(fresh);
  readers_.read(offered_, fresh, read_);
  SemLock lock(queue_.mutex());
  for (JobFileRead& file : read_) {
    if (queue_.addJobFile(std::move(file)) != nullptr) queued_ = true;
  }
}
