// How far a job's download has come: the size of the file its downloader
// writes (in the run's staging folder, else the job directory and File),
// measured without following a link, since the folder may belong to the
// job's user; the whole file's size as the downloader told it; and, for a
// running download, its speed over the last seconds and the time it still
// needs at that speed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "daemon/queue/job.h"

// The file's size now; none when there is no regular file (yet). Reads
// only the job's texts, which do not change while the job is queued.
// Re-entrant.
std::optional<uint64_t> DownloadedBytesNow(const JobSpec& jobSpec, const Settings& settings);

// Samples of one run's size over time, giving its speed. Kept in the Job;
// used under QueueMutex.
class SpeedMeter {
 public:
  // Takes the size `bytes` at `nowMs` (monotonic); answers bytes per second
  // over the last seconds, none before a second has been seen.
  std::optional<uint64_t> sample(uint64_t bytes, uint64_t nowMs);
  // The whole size once a run's downloader has told it.
  std::optional<uint64_t> total;

 private:
  struct Sample {
    uint64_t ms;
    uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

struct DownloadProgress {
  std::optional<uint64_t> bytes;  // what the file holds now (a running job) or held at the end
  std::optional<uint64_t> total;  // the whole file; none when unknown
  std::optional<uint64_t> speed;  // bytes per second; none unless running for a while
  std::optional<uint64_t> eta;    // seconds to the end at that speed
};

// The job's progress; measures a running download now. Under QueueMutex.
DownloadProgress MeasureDownload(const Job& job, const Settings& settings, uint64_t nowMs) REQUIRES(kQueueMutex);
