// The daemon's metrics in the Prometheus text format, for the node exporter's
// textfile collector:
//
//   qarvel_build_info{version,language,history}  gauge, always 1
//   qarvel_start_time_seconds     when the daemon started (Unix time)
//   qarvel_jobs{status="passive|active|exited|suspended|holded"}  gauge
//   qarvel_jobs_finished_total{result="success|failure"}  jobs that left the
//       queue for good, by whether their last run was downloaded and delivered
//   qarvel_runs_failed_total      runs whose download failed (a job retried
//       twice counts two)
//   qarvel_jobs_failed_total      jobs that left the queue for good without
//       success (each job once)
//   qarvel_jobs_deleted_total     jobs removed by a DELETE or a clear
//   qarvel_jobs_refused_total     job files that were not taken in, each
//       file once while it stays unchanged
//   qarvel_delivered_bytes_total  bytes of the files delivered
//   qarvel_downloads_started_total
//   qarvel_downloads_in_progress_bytes  gauge: bytes the running downloads
//       have written so far
//   qarvel_downloads_expected_bytes  gauge: the whole sizes of the running
//       downloads whose downloaders have told them
//   qarvel_hook_runs_total, qarvel_hook_failures_total  hook scripts run, and
//       those that did not run to their end
//
// The counters count from the daemon's start. Any thread may count; the text
// is formed by whoever writes the file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/os_error.h"

// Jobs per status, in the order passive, active, exited, suspended, holded
// (the values of JobStatus).
using JobCounts = std::array<uint32_t, 5>;

// What the metrics read from the queue when they are written.
struct QueueGauges {
  JobCounts jobs{};
  uint64_t bytesInProgress = 0;  // written so far by the running downloads
  uint64_t bytesExpected = 0;    // the whole sizes of those whose size is known
};

// What the build and the run are, for qarvel_build_info and the start time.
struct DaemonFacts {
  std::string version;   // "2.1.2"
  std::string language;  // "English" or "Russian"
  bool history = false;  // built with the history file
  int64_t startTime = 0;  // seconds since 1970
};

struct MetricCounters {
  std::atomic<uint64_t> finishedSucceeded{0};
  std::atomic<uint64_t> finishedFailed{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint64_t> deleted{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> deliveredBytes{0};
  std::atomic<uint64_t> started{0};
  std::atomic<uint64_t> hookRuns{0};
  std::atomic<uint64_t> hookFailures{0};
};

std::string FormatMetrics(const MetricCounters& counters, const QueueGauges& queue, const DaemonFacts& facts);

// Who may read a file: its permission bits and its group; none leaves what
// the umask and the process's group give.
struct FileAccess {
  std::optional<uint32_t> mode;
  std::optional<uint32_t> group;
};

// Writes `text` to "<path>.tmp", gives it `access` and renames it over
// `path`, so that readers find the old text or the new one, never a part.
[[nodiscard]] ApiRet WriteFileAtomically(const std::string& path, const std::string& text,
                                         const FileAccess& access = {});
