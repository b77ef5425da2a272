// The queue's jobs as the listings show them, copied in one walk while
// QueueMutex is held, so that masking, escaping and formatting a long answer
// happen after the lock has been let go and passes and finishing runs do not
// wait for them. Compact: the texts of every job lie in one buffer, and
// each job keeps only the numbers its line or object shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/queue/job.h"

class JobQueue;

class ListingSnapshot {
 public:
  // The numbers of one job; the optional ones are told by `has`.
  struct Row {
    enum : uint8_t { kPid = 1, kBytes = 2, kExit = 4, kTotal = 8, kSpeed = 16, kEta = 32, kHttp = 64 };
    uint64_t bytes = 0, total = 0, speed = 0, eta = 0;
    size_t textAt = 0;  // where its texts begin: id, user, URL and reason
    uint32_t idSize = 0, userSize = 0, urlSize = 0, reasonSize = 0;
    uint32_t count = 0, pid = 0, exit = 0, http = 0;
    int32_t begin = 0, end = 0, next = 0;
    JobStatus status = JobStatus::Passive;
    uint8_t has = 0;
  };

  // Every queued job in the listing order; with `progress`, what a running
  // download has reached is measured now, in the folders of `settings` (the
  // JSON listing shows it). Called with QueueMutex held.
  void take(const JobQueue& queue, bool progress, const Settings& settings) REQUIRES(kQueueMutex);
  // One job the same way.
  void add(const Job& job, bool progress, uint64_t nowMs, const Settings& settings) REQUIRES(kQueueMutex);

  const std::vector<Row>& rows() const { return rows_; }
  size_t textBytes() const { return texts_.size(); }
  std::string_view id(const Row& row) const { return text(row.textAt, row.idSize); }
  std::string_view user(const Row& row) const { return text(row.textAt + row.idSize, row.userSize); }
  // The URL as queued: listings mask its password.
  std::string_view url(const Row& row) const {
    return text(row.textAt + row.idSize + row.userSize, row.urlSize);
  }
  std::string_view reason(const Row& row) const {
    return text(row.textAt + row.idSize + row.userSize + row.urlSize, row.reasonSize);
  }

 private:
  std::string_view text(size_t at, size_t size) const { return {texts_.data() + at, size}; }

  std::vector<Row> rows_;
  std::string texts_;
};
