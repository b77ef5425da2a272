// The queue's jobs as the listings show them, copied in one walk while
// QueueMutex is held, so that masking, escaping and formatting a long answer
// happen after the lock has been let go and passes and finishing runs do not
// wait for them. Compact, and written in the order it is read back: one run
// of bytes holding, for each job, the numbers its object shows, what a
// download reached (only for a job that has any of it) and its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/queue/job.h"
#include "platform/large_buffer.h"

class JobQueue;

class ListingSnapshot {
 public:
  // What every job shows beside its texts.
  struct Numbers {
    enum : uint8_t { kPid = 1, kBytes = 2, kExit = 4, kTotal = 8, kSpeed = 16, kEta = 32, kHttp = 64 };
    uint32_t count = 0;
    int32_t begin = 0, end = 0, next = 0;
    JobStatus status = JobStatus::Passive;
    uint8_t has = 0;  // which of Reached's numbers are known
  };
  // What a download reached and how the last one ended, kept only for a
  // job that has any of it.
  struct Reached {
    uint64_t bytes = 0, total = 0, speed = 0, eta = 0;
    uint32_t pid = 0, exit = 0, http = 0;
  };
  // One job as read back.
  struct Row : Numbers, Reached {
    // The URL as queued: listings mask its password.
    std::string_view id, user, url, reason;
    std::string_view texts;  // the four, one after the other
  };

  // Reads the jobs back in the order they were added.
  class Reader {
   public:
    explicit Reader(const ListingSnapshot& jobs) : at_(jobs.bytes_.data()), end_(at_ + jobs.bytes_.size()) {}
    // The next job into `row`; false after the last.
    bool next(Row& row);

   private:
    const char* at_;
    const char* end_;
  };

  // Every queued job in the listing order. With `json`, all that the JSON
  // listing shows, what a running download has reached measured now in the
  // folders of `settings`; without, only what a line of ListQueue shows (no
  // id, reason or progress). Called with QueueMutex held.
  void take(const JobQueue& queue, bool json, const Settings& settings) REQUIRES(kQueueMutex);
  // One job the same way.
  void add(const Job& job, bool json, uint64_t nowMs, const Settings& settings) REQUIRES(kQueueMutex);

  size_t count() const { return count_; }
  // The bytes of all the jobs' texts.
  size_t textBytes() const { return textBytes_; }

 private:
  LargeBuffer bytes_;
  size_t count_ = 0;
  size_t textBytes_ = 0;
};
