#include "daemon/exec/download_progress.h"

#include "daemon/exec/command_template.h"
#include "daemon/exec/staging.h"
#include "daemon/exec/transfer_facts.h"
#include "platform/files.h"

namespace {

// The speed is measured over the last 5 s (at least 1 s) of samples taken at
// least 200 ms apart.
constexpr uint64_t kWindowMs = 5000;
constexpr uint64_t kShortestMs = 1000;
constexpr uint64_t kSampleGapMs = 200;

}  // namespace

std::optional<uint64_t> DownloadedBytesNow(const JobSpec& jobSpec, const Settings& settings) {
  // While it runs, the downloader writes into the run's staging folder.
  uint64_t bytes = 0;
  Text staged = StagedFilePath(jobSpec, settings);
  if (staged && QueryFileSizeNoFollow(*staged, bytes) == NO_ERROR) return bytes;
  Text path = JobFilePath(jobSpec, settings);
  if (!path || QueryFileSizeNoFollow(*path, bytes) != NO_ERROR) return std::nullopt;
  return bytes;
}

std::optional<uint64_t> SpeedMeter::sample(uint64_t bytes, uint64_t nowMs) {
  // A file that shrank was begun anew: what came before tells nothing.
  if (!samples_.empty() && bytes < samples_.back().bytes) samples_.clear();
  if (samples_.empty() || nowMs - samples_.back().ms >= kSampleGapMs) samples_.push_back({nowMs, bytes});
  // Keeps the newest sample that is older than the window, as its start.
  while (samples_.size() > 2 && nowMs - samples_[1].ms >= kWindowMs) samples_.pop_front();
  const Sample& from = samples_.front();
  if (nowMs - from.ms < kShortestMs) return std::nullopt;
  return (bytes - from.bytes) * 1000 / (nowMs - from.ms);
}

DownloadProgress MeasureDownload(const Job& job, const Settings& settings, uint64_t nowMs) {
  DownloadProgress progress;
  if (job.Status != JobStatus::Active) {
    progress.bytes = job.lastRun().Bytes;
    progress.total = job.lastRun().Total;
    return progress;
  }
  progress.bytes = DownloadedBytesNow(job.jobSpec, settings);
  const JobRunState& run = job.lastRun();
  if (!run.meter) run.meter = std::make_shared<SpeedMeter>();
  SpeedMeter& meter = *run.meter;
  if (!meter.total) {
    Text staged = StagedFilePath(job.jobSpec, settings);
    if (staged) {
      const std::string folder = staged->substr(0, staged->rfind('/'));
      TransferFacts facts = ReadTransferFacts(folder);
      // Only the answer that carries the file tells its size (not a redirect).
      if (facts.http == 200u || facts.http == 206u) meter.total = facts.total;
    }
  }
  progress.total = meter.total;
  if (progress.bytes) progress.speed = meter.sample(*progress.bytes, nowMs);
  if (progress.total && progress.bytes && progress.speed && *progress.speed > 0) {
    const uint64_t left = *progress.total > *progress.bytes ? *progress.total - *progress.bytes : 0;
    progress.eta = (left + *progress.speed - 1) / *progress.speed;
  }
  return progress;
}
