#include "daemon/queue/job_file_readers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/threads.h"

namespace {

// The smallest batch the helper shares: below it, waking the helper costs
// about as much as it saves.
constexpr size_t kSharedFiles = 64;
// Files a thread takes at a time.
constexpr size_t kFilesTaken = 4;

// The batch being read and how far it is taken, in one word: the batch's
// number above, the next file below. A thread takes files only of the batch
// it was told of, so one that wakes late never takes a later batch's files.
class Cursor {
 public:
  void begin(uint64_t batch) { word_.store(batch << 32); }
  // The first of up to kFilesTaken files of `batch` for the caller; false
  // when the batch is over or is not the current one.
  bool take(uint64_t batch, size_t count, size_t& first) {
    uint64_t now = word_.load();
    for (;;) {
      if ((now >> 32) != batch) return false;
      const size_t at = static_cast<size_t>(now & 0xFFFFFFFFu);
      if (at >= count) return false;
      if (word_.compare_exchange_weak(now, now + kFilesTaken)) {
        first = at;
        return true;
      }
    }
  }

 private:
  std::atomic<uint64_t> word_{0};
};

}  // namespace

struct JobFileReaders::Helper {
  explicit Helper(std::shared_ptr<const Settings> settings) : reader(std::move(settings)) {}

  // Reads files of batch `batch` until none is left; answers how many.
  size_t readShare(JobFileReader& by, uint64_t batch, const std::vector<std::string>& paths, size_t count,
                   std::vector<JobFileRead>& files) {
    size_t done = 0;
    size_t first = 0;
    while (cursor.take(batch, count, first)) {
      const size_t end = std::min(count, first + kFilesTaken);
      for (size_t i = first; i < end; ++i) files[i] = by.read(paths[i]);
      done += end - first;
    }
    return done;
  }

  // Counts files read of a batch of `batchCount`; wakes the caller when
  // the batch is complete.
  void readDone(size_t done, size_t batchCount) {
    if (done == 0) return;
    if (finished.fetch_add(done) + done != batchCount) return;
    std::lock_guard<std::mutex> hold(lock);
    changed.notify_all();
  }

  void run() {
    uint64_t seen = 0;
    for (;;) {
      const std::vector<std::string>* batchPaths;
      std::vector<JobFileRead>* batchFiles;
      size_t batchCount;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return ending || batch != seen; });
        if (ending) return;
        seen = batch;
        batchPaths = paths;
        batchFiles = files;
        batchCount = count;
      }
      readDone(readShare(reader, seen, *batchPaths, batchCount, *batchFiles), batchCount);
    }
  }

  JobFileReader reader;
  std::mutex lock;
  std::condition_variable changed;
  // The batch given, under `lock`.
  uint64_t batch = 0;
  const std::vector<std::string>* paths = nullptr;
  std::vector<JobFileRead>* files = nullptr;
  size_t count = 0;
  bool ending = false;
  Cursor cursor;
  std::atomic<size_t> finished{0};  // files of the batch read
  Thread thread;
};

JobFileReaders::JobFileReaders(std::shared_ptr<const Settings> settings)
    : settings_(settings), mine_(std::move(settings)) {}

JobFileReaders::~JobFileReaders() {
  if (!helper_) return;
  {
    std::lock_guard<std::mutex> hold(helper_->lock);
    helper_->ending = true;
  }
  helper_->changed.notify_all();
  helper_->thread.join();
}

bool JobFileReaders::helperReady() {
  if (helper_) return true;
  if (helperFailed_) return false;
  auto helper = std::make_unique<Helper>(settings_);
  Helper* started = helper.get();
  if (helper->thread.start([started] { started->run(); }) != NO_ERROR) {
    helperFailed_ = true;
    return false;
  }
  helper_ = std::move(helper);
  return true;
}

void JobFileReaders::read(const std::vector<std::string>& paths, size_t count, std::vector<JobFileRead>& files) {
  if (count < kSharedFiles || !helperReady()) {
    for (size_t i = 0; i < count; ++i) files[i] = mine_.read(paths[i]);
    return;
  }
  Helper& helper = *helper_;
  uint64_t batch;
  {
    std::lock_guard<std::mutex> hold(helper.lock);
    batch = ++helper.batch;
    helper.paths = &paths;
    helper.files = &files;
    helper.count = count;
    helper.finished.store(0);
    helper.cursor.begin(batch);
  }
  helper.changed.notify_all();
  helper.readDone(helper.readShare(mine_, batch, paths, count, files), count);
  std::unique_lock<std::mutex> hold(helper.lock);
  helper.changed.wait(hold, [&] { return helper.finished.load() == count; });
}
