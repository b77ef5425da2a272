/*
 * Sends each request to the daemon through ask(), which looks up the client command, runs the
 * exchange and turns the outcome into a DaemonAnswer. One mutex guards both the exchange and the
 * kept listing, so a caller that wants the listing may wait for another request to finish.
 */
#include "web/daemon_link.h"

#include "client/control_client.h"
#include "platform/clock.h"

namespace {

// How long the daemon may take to let us in and to answer (a long queue's
// listing takes a while).
constexpr uint32_t kWaitMs = 2000;
constexpr uint32_t kAnswerMs = 10000;
constexpr uint64_t kListingKeptMs = 500;

}  // namespace

DaemonAnswer DaemonLink::ask(const char* name, const char* flag, const std::string& parameter,
                             std::string& answer) {
  const ClientCommand* command = FindClientCommand(name, flag);
  if (command == nullptr) return DaemonAnswer::kFailed;
  ApiRet rc = NO_ERROR;
  // Held until the answer is judged. A std::mutex cannot be locked twice by one thread, so
  // listing() frees its own lock before it calls here.
  std::lock_guard<std::mutex> lock(mutex_);
  if (AskDaemon(BuildRequest(*command, parameter), kWaitMs, kAnswerMs, answer, rc) != AskResult::kAnswered)
    return DaemonAnswer::kNoDaemon;
  // A change makes the kept listing old.
  if (command->view == AnswerView::kText) listing_.reset();
  switch (OutcomeOfAnswer(*command, answer)) {
    case kExitDone:
      return DaemonAnswer::kDone;
    case kExitNoSuchJob:
      return DaemonAnswer::kNoSuchJob;
    case kExitRefused:
      return DaemonAnswer::kRefused;
    default:
      return DaemonAnswer::kFailed;
  }
}

std::optional<std::string> DaemonLink::listing(bool fresh, uint64_t generation) {
  if (!fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A listing kept at 1000 ms serves up to 1499; at 1500 the difference is 500 and the daemon is
    // asked again.
    if (listing_ && generation == generation_ && MonotonicMs() - listedAtMs_ < kListingKeptMs) return listing_;
  }
  std::string answer;
  if (ask("list", "--json", {}, answer) != DaemonAnswer::kDone) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  listing_ = answer;
  listedAtMs_ = MonotonicMs();
  // Keeps the number the caller came with, so a later caller with a newer one asks again.
  generation_ = generation;
  return answer;
}

DaemonAnswer DaemonLink::jobCommand(const char* name, const std::string& id) {
  std::string answer;
  return ask(name, "--id", id, answer);
}

std::optional<std::string> DaemonLink::version() {
  std::string answer;
  if (ask("version", "", {}, answer) != DaemonAnswer::kDone) return std::nullopt;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

bool DaemonLink::ping() {
  std::string answer;
  return ask("ping", "", {}, answer) == DaemonAnswer::kDone;
}

void DaemonLink::rescan() {
  std::string answer;
  (void)ask("reread", "", {}, answer);
  // Drops the listing even when the daemon gave no answer.
  std::lock_guard<std::mutex> lock(mutex_);
  listing_.reset();
}
