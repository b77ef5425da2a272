// The feeder: one loop on one thread that keeps the connection to the Redis
// server, publishes the daemon's results, and takes request entries into job
// files while the daemon's queue has room.
//
// An entry is acknowledged once its job file is durable in this host's job
// folder (data and folder entry flushed), or with AckOn finish once its job
// has left the daemon (in the step that publishes its result). Each turn, in
// order:
// - a lost connection is made again, with a pause that doubles up to
//   BackoffMax; meanwhile nothing is taken and nothing is lost (the entries
//   wait in the stream, the results in the event log). A connection counts
//   only once the server took the password, keeps an append-only file (or
//   AllowVolatile says the loss is accepted) and still has the group the
//   feeder saw (GroupWatch);
// - after every connect, first this consumer's own unacknowledged entries
//   (delivered before a crash or a broken connection) are taken again;
// - new event lines become results;
// - once a second the group is looked at (metrics, GroupWatch, trimming);
// - with AckOn finish, every quarter of ClaimIdle the entries of jobs still
//   queued here are claimed afresh so that nobody else takes them;
// - entries of other consumers idle for ClaimIdle are claimed and taken;
// - new entries are read, at most as many as the queue has room for.
// An entry delivered more than MaxDeliveries times, or that cannot be a job
// file the daemon runs, goes to the dead letters. An entry acknowledged
// before (its id is in the set "<Stream>:done:<Group>" for DoneTTL seconds)
// is acknowledged again and never becomes a second job. While the job
// folder cannot be written, nothing is read, so that the other hosts claim
// this host's entries. `stop` ends the loop at the end of its turn; any
// thread may set it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/events/event_follower.h"
#include "feeder/feed_metrics.h"
#include "feeder/feed_settings.h"
#include "feeder/group_watch.h"
#include "feeder/intake_journal.h"
#include "feeder/queue_gauge.h"
#include "feeder/results_publisher.h"
#include "feeder/stream_client.h"

// The key of the set of acknowledged entries of a stream's group.
std::string DoneKey(const FeedSettings& settings);

class Feeder : public LeavingEntries {
 public:
  Feeder(FeedSettings settings, const std::atomic<bool>& stop);
  // Runs until `stop`; answers the exit code (0, or 1 when the feeder cannot
  // start).
  int run();

 private:
  enum class Source { kOwn, kClaimed, kNew };

  bool connect();
  // The checks a new connection passes before anything is fed; the problem
  // when it does not.
  std::optional<std::string> checkServer();
  bool feed();
  // Claims up to `count` idle entries of other consumers; true when it took some.
  bool claim(uint32_t count);
  // Takes entries into job files or the dead-letter stream, and acknowledges
  // what it took (with AckOn intake).
  void take(const std::vector<StreamEntry>& entries, Source source);
  // Leaves out of `entries` those acknowledged before (acknowledged again)
  // and those delivered too often (dead letters); false when the server failed.
  bool sift(std::vector<StreamEntry>& entries, Source source);
  // Writes the job files of the entries it can, up to the first that cannot
  // be written or dead-lettered; `done` gets the ids that need no job file,
  // `kept` those whose jobs are queued here already (AckOn finish).
  void writeJobs(const std::vector<StreamEntry>& entries, Source source, std::vector<std::string>& done,
                 std::vector<std::string>& written, std::vector<std::string>& kept);
  // A command of the feeding failed: a refusal of the server is reported
  // (once while it lasts).
  bool failed(ApiRet rc);
  bool deadLetter(const StreamEntry& entry, DeadReason kind, const std::string& reason,
                  const Fields& extra = {});
  void acknowledge(const std::vector<std::string>& ids);
  // The commands that remember ids as done, for the step that acknowledges them.
  void remember(const std::vector<std::string>& ids, std::vector<Command>& commands) const;
  void publishResults();
  // Once a second: the group's position and counts, whether a job folder
  // that could not be written can be again, the metrics file, and trimming.
  void look();
  // Stops the feeding as a lost connection would, and says why.
  void raiseAlarm(const std::string& alarm);
  void keepOwnEntries();
  void trimRequests();
  void writeMetrics();
  void restartOwn();
  // Reports `text` once while `flag` stays set.
  void reportOnce(bool& flag, const std::string& text);
  void pause(uint32_t ms);

  // LeavingEntries (AckOn finish): the jobs of these entries left the daemon.
  void commands(const std::vector<std::string>& ids, std::vector<Command>& commands) override;
  void stored(const std::vector<std::string>& ids) override;

  FeedSettings settings_;
  const std::atomic<bool>& stop_;
  StreamClient client_;
  IntakeJournal journal_;
  GroupWatch watch_;
  QueueGauge gauge_;
  FeedMetrics metrics_;
  std::unique_ptr<EventFollower> follower_;
  std::unique_ptr<ResultsPublisher> publisher_;
  bool drainOwn_ = true;
  std::string ownCursor_ = "0";
  std::string claimCursor_ = "0-0";
  uint64_t nextClaimMs_ = 0;
  uint64_t writePauseUntilMs_ = 0;
  uint64_t nextLookMs_ = 0;
  uint64_t nextKeepMs_ = 0;
  uint64_t nextTrimMs_ = 0;
  uint32_t backoffMs_ = 0;
  uint64_t nextConnectMs_ = 0;
  bool everConnected_ = false;
  std::string connectProblem_;  // what the last failed connect reported
  bool daemonSilent_ = false;
  bool logTrouble_ = false;
  bool serverRefuses_ = false;
  bool folderTrouble_ = false;  // the job folder cannot be written: nothing is read
  bool resultsRefused_ = false;
};

// One line of the feeder's report on standard error, with the time.
void FeedReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
