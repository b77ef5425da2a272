/*
 * Counts the jobs the daemon lists and adds the files just written that its listing does not show
 * yet. wrote() notes a name with its time; measure() asks for the listing, drops the notes that
 * are settled and adds the rest. AskRescan() uses none of these notes and only sends the reread
 * command.
 */
#include "feeder/queue_gauge.h"

#include "client/control_client.h"
#include "common/json/json_document.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// How long the daemon may take to let the feeder in (it serves one client at
// a time) and to answer (a long queue's listing takes a while).
constexpr uint32_t kWaitMs = 1000;
constexpr uint32_t kAnswerMs = 10000;


}  // namespace

bool AskRescan() {
  const ClientCommand* reread = FindClientCommand("reread");
  std::string answer;
  ApiRet rc = NO_ERROR;
  return reread && AskDaemon(BuildRequest(*reread, {}), kWaitMs, kAnswerMs, answer, rc) == AskResult::kAnswered;
}

std::optional<size_t> ListedJobs(std::string_view document, std::set<std::string>* names) {
  const Json listing = ParseJsonText(document);
  const Json* jobs = ArrayMember(listing, "jobs");
  if (jobs == nullptr) return std::nullopt;
  // A job without an id still counts; only the set of names goes without it.
  size_t count = 0;
  for (const Json& job : *jobs) {
    if (names)
      if (auto id = ScalarMember(job, "id")) names->insert(*id);
    ++count;
  }
  return count;
}

void QueueGauge::wrote(const std::string& name) { unlisted_[name] = MonotonicMs(); }

std::optional<size_t> QueueGauge::measure(std::string& problem) {
  const ClientCommand* listJson = FindClientCommand("list", "--json");
  std::string answer;
  ApiRet rc = NO_ERROR;
  if (!listJson || AskDaemon(BuildRequest(*listJson, {}), kWaitMs, kAnswerMs, answer, rc) != AskResult::kAnswered) {
    // The answer is none rather than 0, so a silent daemon is not taken for an empty queue. The
    // notes stay untouched.
    problem = "the daemon does not answer on its control socket (" + std::to_string(rc) + ")";
    return std::nullopt;
  }
  std::set<std::string> names;
  std::optional<size_t> listed = ListedJobs(answer, &names);
  if (!listed) {
    problem = "the daemon's answer is no JSON listing";
    return std::nullopt;
  }
  const uint64_t now = MonotonicMs();
  for (auto it = unlisted_.begin(); it != unlisted_.end();) {
    if (names.count(it->first) || now - it->second > kUnlistedGraceMs ||
        QueryPathExists(jobPath_ + "/" + it->first) != NO_ERROR)
      it = unlisted_.erase(it);
    else
      ++it;
  }
  // With 3 jobs listed and 2 files noted, one of them among the 3, the answer is 3 + 1 = 4.
  return *listed + unlisted_.size();
}
