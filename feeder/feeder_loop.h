// The feeder: one loop on one thread that keeps the connection to the Redis
// server, publishes the daemon's results, and takes request entries into job
// files while the daemon's queue has room.
//
// The guarantee is acknowledgement at intake: an entry is acknowledged once
// its job file is durable in this host's job folder (data and folder entry
// flushed), and from then on it is this host's daemon's job. Each turn, in
// order:
// - a lost connection is made again, with a pause that doubles up to
//   BackoffMax; meanwhile nothing is taken and nothing is lost (the entries
//   wait in the stream, the results in the event log);
// - after every connect, first this consumer's own unacknowledged entries
//   (delivered before a crash or a broken connection) are taken again;
// - new event lines become results;
// - entries of other consumers idle for ClaimIdle are claimed and taken;
// - new entries are read, at most as many as the queue has room for.
// `stop` ends the loop at the end of its turn; any thread may set it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/events/event_follower.h"
#include "feeder/feed_settings.h"
#include "feeder/intake_journal.h"
#include "feeder/queue_gauge.h"
#include "feeder/results_publisher.h"
#include "feeder/stream_client.h"

class Feeder {
 public:
  Feeder(FeedSettings settings, const std::atomic<bool>& stop);
  // Runs until `stop`; answers the exit code (0, or 1 when the feeder cannot
  // start).
  int run();

 private:
  bool connect();
  bool feed();
  // Claims up to `count` idle entries of other consumers; true when it took some.
  bool claim(uint32_t count);
  // Takes entries into job files or the dead-letter stream, and acknowledges
  // what it took. `own`: this consumer's unacknowledged entries, which it may
  // have taken before.
  void take(const std::vector<StreamEntry>& entries, bool own);
  // Writes the job files of the entries it can, up to the first that cannot
  // be written or dead-lettered; `done` gets the ids that need no job file.
  void writeJobs(const std::vector<StreamEntry>& entries, bool own, std::vector<std::string>& done,
                 std::vector<std::string>& written);
  // A command of the feeding failed: a refusal of the server is reported
  // (once while it lasts).
  bool failed(ApiRet rc);
  bool deadLetter(const StreamEntry& entry, const std::string& reason);
  void acknowledge(const std::vector<std::string>& ids, const std::vector<std::string>& written);
  void publishResults();
  // Reports `text` once while `flag` stays set.
  void reportOnce(bool& flag, const std::string& text);
  void pause(uint32_t ms);

  FeedSettings settings_;
  const std::atomic<bool>& stop_;
  StreamClient client_;
  IntakeJournal journal_;
  QueueGauge gauge_;
  std::unique_ptr<EventFollower> follower_;
  std::unique_ptr<ResultsPublisher> publisher_;
  bool drainOwn_ = true;
  std::string claimCursor_ = "0-0";
  uint64_t nextClaimMs_ = 0;
  uint64_t writePauseUntilMs_ = 0;
  uint32_t backoffMs_ = 0;
  uint64_t nextConnectMs_ = 0;
  bool serverDown_ = false;
  bool daemonSilent_ = false;
  bool logTrouble_ = false;
  bool serverRefuses_ = false;
  bool writeTrouble_ = false;
  bool resultsRefused_ = false;
};

// One line of the feeder's report on standard error, with the time.
void FeedReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
