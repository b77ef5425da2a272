#include "daemon/control/listing_snapshot.h"

#include "daemon/control/pipe_request.h"
#include "daemon/exec/download_progress.h"
#include "daemon/queue/queshed.h"
#include "platform/clock.h"

void ListingSnapshot::take(const JobQueue& queue, bool progress, const Settings& settings) {
  const uint64_t nowMs = progress ? MonotonicMs() : 0;
  const size_t count = queue.count();
  rows_.reserve(rows_.size() + count);
  // The texts' room from the first jobs, with a quarter more: growing the
  // buffer would copy it again and again while the lock is held. What
  // stays unwritten is never resident.
  constexpr size_t kSample = 256;
  const size_t before = texts_.size();
  for (JobStatus listed : kListingOrder) {
    for (const Job* job = queue.list(listed).head(); job != nullptr; job = job->next) {
      add(*job, progress, nowMs, settings);
      if (rows_.size() == kSample && count > kSample) {
        texts_.reserve(texts_.size() + (texts_.size() - before) / kSample * (count - kSample) * 5 / 4);
      }
    }
  }
}

void ListingSnapshot::add(const Job& job, bool progress, uint64_t nowMs, const Settings& settings) {
  const JobSpec& jobSpec = job.jobSpec;
  const JobRunState& run = job.lastRun();
  Row row;
  row.status = job.Status;
  row.count = job.Count;
  row.begin = job.BeginTime;
  row.end = job.EndTime;
  row.next = job.NextRunTime;
  const std::string_view id = jobSpec.id();
  const std::string_view user = jobSpec.User.view_or({});
  const std::string_view url = jobSpec.URL.view_or({});
  row.textAt = texts_.size();
  row.idSize = static_cast<uint32_t>(id.size());
  row.userSize = static_cast<uint32_t>(user.size());
  row.urlSize = static_cast<uint32_t>(url.size());
  row.reasonSize = static_cast<uint32_t>(run.Reason.size());
  texts_.append(id).append(user).append(url).append(run.Reason);
  const auto set = [&row](uint8_t bit, auto& field, const auto& value) {
    if (!value) return;
    field = *value;
    row.has |= bit;
  };
  set(Row::kExit, row.exit, run.Exit);
  set(Row::kHttp, row.http, run.Http);
  if (progress) {
    const uint32_t pid = job.PID.load();
    if (job.Status == JobStatus::Active && pid != 0) set(Row::kPid, row.pid, std::optional<uint32_t>(pid));
    // A running download is measured now; any other job tells how its last one ended.
    const DownloadProgress measured = MeasureDownload(job, settings, nowMs);
    set(Row::kBytes, row.bytes, measured.bytes);
    set(Row::kTotal, row.total, measured.total);
    set(Row::kSpeed, row.speed, measured.speed);
    set(Row::kEta, row.eta, measured.eta);
  }
  rows_.push_back(row);
}
