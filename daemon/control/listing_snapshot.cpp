/*
 * Packs queued jobs into one run of bytes and reads them back from it. take() walks the status
 * lists and hands each job to add(), which appends a Head, a Reached if one of its numbers is
 * known, and the bare texts. Reader::next() steps through in the same order, so a change to what
 * add() writes needs the same change there. The rows it fills point into the snapshot's bytes and
 * hold only while those stay in place.
 */
#include "daemon/control/listing_snapshot.h"

#include <cstring>

#include "daemon/control/pipe_request.h"
#include "daemon/exec/download_progress.h"
#include "daemon/queue/queshed.h"
#include "platform/clock.h"

namespace {

using Row = ListingSnapshot::Row;
using Reached = ListingSnapshot::Reached;

// What every job has, as stored: its numbers and the sizes of its texts.
struct Head {
  ListingSnapshot::Numbers numbers;
  // The texts are stored without terminators, so next() finds their ends by these sizes.
  uint32_t idSize, userSize, urlSize, reasonSize;
};

// The texts' room for a job that is about to be measured, guessed once.
constexpr size_t kGuessedJobBytes = sizeof(Head) + 128;

// Copies instead of casting the address: a record follows texts of any length, so it may start
// unaligned.
template <typename T>
const char* Load(const char* at, T& value) {
  std::memcpy(&value, at, sizeof value);
  return at + sizeof value;
}

char* Put(char* at, std::string_view text) {
  if (text.empty()) return at;  // an absent text has no bytes, and may have no address
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

}  // namespace

void ListingSnapshot::take(const JobQueue& queue, bool json, const Settings& settings) {
  const uint64_t nowMs = json ? MonotonicMs() : 0;
  // Room that stays unwritten is never resident, and growing moves no byte.
  bytes_.reserve(bytes_.size() + queue.count() * kGuessedJobBytes);
  for (JobStatus listed : kListingOrder) {
    for (const Job* job = queue.list(listed).head(); job != nullptr; job = job->next) {
      add(*job, json, nowMs, settings);
    }
  }
}

void ListingSnapshot::add(const Job& job, bool json, uint64_t nowMs, const Settings& settings) {
  const JobSpec& jobSpec = job.jobSpec;
  const JobRunState& run = job.lastRun();
  const std::string_view id = json ? jobSpec.id() : std::string_view();
  const std::string_view user = jobSpec.User.view_or({});
  const std::string_view url = jobSpec.URL.view_or({});
  const std::string_view reason = json ? std::string_view(run.Reason) : std::string_view();
  Head head{{job.Count, job.BeginTime, job.EndTime, job.NextRunTime, job.Status, 0},
            static_cast<uint32_t>(id.size()),
            static_cast<uint32_t>(user.size()),
            static_cast<uint32_t>(url.size()),
            static_cast<uint32_t>(reason.size())};
  uint8_t& has = head.numbers.has;
  Reached reached;
  // The bit keeps a known 0 apart from an unknown number: an exit code of 0 is listed as 0, a
  // missing one as null.
  const auto set = [&has](uint8_t bit, auto& field, const auto& value) {
    if (!value) return;
    field = *value;
    has |= bit;
  };
  if (json) {
    set(Row::kExit, reached.exit, run.Exit);
    set(Row::kHttp, reached.http, run.Http);
    // Loaded once, so the value tested against 0 is the one stored.
    const uint32_t pid = job.PID.load();
    if (job.Status == JobStatus::Active && pid != 0) set(Row::kPid, reached.pid, std::optional<uint32_t>(pid));
    // A running download is measured now; any other job tells how its last one ended.
    const DownloadProgress measured = MeasureDownload(job, settings, nowMs);
    set(Row::kBytes, reached.bytes, measured.bytes);
    set(Row::kTotal, reached.total, measured.total);
    set(Row::kSpeed, reached.speed, measured.speed);
    set(Row::kEta, reached.eta, measured.eta);
  }
  // With the id alice.1.job, the user alice, a URL of 10 bytes and no reason this is 11 + 5 + 10 +
  // 0 = 26.
  const size_t texts = id.size() + user.size() + url.size() + reason.size();
  char* at = bytes_.extend(sizeof head + (has != 0 ? sizeof reached : 0) + texts);
  // Copied only now, after the calls of set() have filled in its has.
  std::memcpy(at, &head, sizeof head);
  at += sizeof head;
  if (has != 0) {
    std::memcpy(at, &reached, sizeof reached);
    at += sizeof reached;
  }
  Put(Put(Put(Put(at, id), user), url), reason);
  ++count_;
  textBytes_ += texts;
}

bool ListingSnapshot::Reader::next(Row& row) {
  if (at_ == end_) return false;
  Head head;
  at_ = Load(at_, head);
  static_cast<Numbers&>(row) = head.numbers;
  Reached& reached = row;
  // Callers reuse one row, so the numbers of the job before must not stay in it.
  reached = Reached();
  if (head.numbers.has != 0) at_ = Load(at_, reached);
  const auto text = [this](uint32_t size) {
    const std::string_view text(at_, size);
    at_ += size;
    return text;
  };
  // Taken before the calls of text() below move at_ on.
  row.texts = std::string_view(at_, size_t{head.idSize} + head.userSize + head.urlSize + head.reasonSize);
  row.id = text(head.idSize);
  row.user = text(head.userSize);
  row.url = text(head.urlSize);
  row.reason = text(head.reasonSize);
  return true;
}
