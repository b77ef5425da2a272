/*
 * Moves entries of a Redis consumer group into job files in a local folder and, where an event log
 * is set, publishes the jobs' results. run() repeats three steps: connect and check the server,
 * publish results, feed once. feed() prefers the consumer's own pending entries, then claimed
 * ones, then new ones, and hands each batch to take(), which sifts, writes, flushes, journals and
 * acknowledges in that order. An entry stays pending on the server until its acknowledgement
 * succeeds, so most failures just call restartOwn(), which makes the next reads start over at the
 * oldest own pending entry.
 */
#include "feeder/feeder_loop.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "daemon/events/metrics.h"
#include "daemon/log/log_text.h"
#include "feeder/job_writer.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 2000;
// Wait after the first failed attempt to connect. connect() doubles it on each further failure up
// to BackoffMax: with a BackoffMax of 300 the waits are 100, 200, 300, 300 ms.
constexpr uint32_t kFirstBackoffMs = 100;
constexpr size_t kResultLines = 200;
// A command may wait for new entries this long beyond its BLOCK time before
// the connection counts as broken.
constexpr uint32_t kCommandSlackMs = 5000;
// Least time between two calls of look(), except that feed() sets nextLookMs_ to 0 when a read
// answers NOGROUP.
constexpr uint64_t kLookEveryMs = 1000;
constexpr uint64_t kTrimEveryPolls = 10;
// A dead letter keeps at most this much of each field of its entry.
constexpr size_t kDeadFieldCap = 4096;
// Ids per XCLAIM in keepOwnEntries(), which bounds the length of one command: 250 queued entries
// go out as 100, 100 and 50.
constexpr size_t kKeepChunk = 100;

// Trims the request stream below the oldest entry that some group still
// needs: its oldest pending entry, or the last one it delivered.
constexpr const char* kTrimAcknowledged = R"(local groups = redis.pcall('XINFO', 'GROUPS', KEYS[1])
if type(groups) ~= 'table' or groups.err or #groups == 0 then return 0 end
local function parts(id)
  local ms, seq = string.match(id, '^(%d+)-(%d+)$')
  return tonumber(ms), tonumber(seq)
end
local low, lowMs, lowSeq
for _, group in ipairs(groups) do
  local info = {}
  for i = 1, #group, 2 do info[group[i]] = group[i + 1] end
  local bound = info['last-delivered-id']
  if info['pending'] > 0 then bound = redis.call('XPENDING', KEYS[1], info['name'])[2] end
  local ms, seq = parts(bound)
  if low == nil or ms < lowMs or (ms == lowMs and seq < lowSeq) then low, lowMs, lowSeq = bound, ms, seq end
end
return redis.call('XTRIM', KEYS[1], 'MINID', low))";

}  // namespace

// Writes one line to stderr, stamped in UTC. The formatted text is cut at 2047 bytes, while stamp
// and line end are added outside that buffer and so survive a cut. Text that comes from the server
// must go through LogSafe() and be passed as an argument of "%s", not as the format.
void FeedReport(const char* format, ...) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm parts;
  gmtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
  std::string line = std::string(stamp) + " QarvelFeed: ";
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line += text;
  line += "\n";
  fputs(line.c_str(), stderr);
}

// Key of the sorted set that remembers acknowledged entries: the member is the entry id, the score
// the calendar time in ms. The group is part of the key, since another group on the same stream
// has to do the same entries itself.
std::string DoneKey(const FeedSettings& settings) { return settings.Stream + ":done:" + settings.Group; }

// The later initialisers read settings_, not the moved-from parameter, so settings_ has to be
// declared ahead of those members. The caller's stop flag must outlive the feeder.
Feeder::Feeder(FeedSettings settings, const std::atomic<bool>& stop)
    : settings_(std::move(settings)),
      stop_(stop),
      client_(settings_.ServerHost, settings_.ServerPort),
      journal_(settings_.StateDir + "/" + "QarvelFeed.intake"),
      watch_(settings_.Stream, settings_.Group, settings_.StateDir + "/" + "QarvelFeed.seen"),
      gauge_(settings_.JobPath) {
  // Without an event log there is no publisher, and results are skipped. The publisher is given
  // this Feeder only under AckOn finish, where commands() and stored() acknowledge an entry along
  // with its result; under AckOn intake take() has acknowledged it before.
  if (settings_.EventLog) {
    follower_ = std::make_unique<EventFollower>(*settings_.EventLog);
    publisher_ = std::make_unique<ResultsPublisher>(
        client_, *follower_, settings_.ResultStream, settings_.Host, settings_.MaxLenResults,
        settings_.AckOn == FeedSettings::Ack::kFinish ? this : nullptr);
  }
}

// The flag belongs to the caller and stays set until the caller clears it after a success, so a
// lasting trouble gives one line instead of one per round.
void Feeder::reportOnce(bool& flag, const std::string& text) {
  // The server's own texts are among them.
  if (!flag) FeedReport("%s", LogSafe(text).c_str());
  flag = true;
}

// Sleeps in slices of at most 50 ms so that a stop request is noticed soon: 120 ms become about
// 50, 50 and 20.
void Feeder::pause(uint32_t ms) {
  const uint64_t until = MonotonicMs() + ms;
  while (!stop_.load() && MonotonicMs() < until) SleepMs(std::min<uint64_t>(50, until - MonotonicMs()));
}

// Answers the exit code: 1 when the journal or the remembered group position cannot be loaded, 0
// after a stop. Both are loaded before the first connection because checkServer() and the feeding
// steps rely on them.
int Feeder::run() {
  if (ApiRet rc = journal_.load(); rc != NO_ERROR) {
    FeedReport("cannot read the intake journal in %s (%u)", settings_.StateDir.c_str(), rc);
    return 1;
  }
  if (ApiRet rc = watch_.load(); rc != NO_ERROR) {
    FeedReport("cannot read the group's position seen before in %s (%u)", settings_.StateDir.c_str(), rc);
    return 1;
  }
  FeedReport("feeding %s from %s:%u, stream %s, group %s, consumer %s", settings_.JobPath.c_str(),
             settings_.ServerHost.c_str(), settings_.ServerPort, settings_.Stream.c_str(),
             settings_.Group.c_str(), settings_.Consumer.c_str());
  while (!stop_.load()) {
    // No pause is needed here: after a failure connect() sets the time of the next attempt, and
    // its next call waits until then.
    if (!client_.connected() && !connect()) continue;
    publishResults();
    // Publishing may have lost the connection, so it is looked at again before feeding.
    if (!client_.connected()) continue;
    // feed() answers true when it made progress or has already waited inside a blocking read; only
    // the other cases need a pause, or the loop would spin.
    if (!feed()) pause(settings_.PollInterval);
  }
  FeedReport("stopped");
  return 0;
}

// Answers nothing when feeding may begin, otherwise the text to report. Authentication comes first
// because a server with a password refuses the later commands with NOAUTH. The group is checked
// before the publisher resumes, so an alarm keeps results back as well.
std::optional<std::string> Feeder::checkServer() {
  const std::string server = "the Redis server " + settings_.ServerHost + ":" + std::to_string(settings_.ServerPort);
  auto problem = [&](ApiRet rc, const std::string& refused) -> std::optional<std::string> {
    if (rc == NO_ERROR) return std::nullopt;
    if (rc == kStreamDown) return server + " is unreachable (" + client_.lastError() + "); trying again";
    if (client_.lastError().rfind("NOAUTH", 0) == 0)
      return server + " asks for a password (" + client_.lastError() +
             "): set Password (and User for an ACL user) in the configuration";
    return server + " " + refused + " (" + client_.lastError() + ")";
  };
  if (settings_.Password) {
    const std::string who = settings_.User ? "the password of the user " + *settings_.User : "the password";
    if (auto text = problem(Authenticate(client_, settings_.User, *settings_.Password), "refuses " + who))
      return text;
  }
  // Entries and group positions live only in the server, so without its append-only file a restart
  // could lose both. The setting is looked up in the INFO text itself, and AllowVolatile skips the
  // test.
  RedisAnswer info;
  if (auto text = problem(client_.run({"INFO", "persistence"}, info), "refuses INFO persistence")) return text;
  if (!settings_.AllowVolatile && info.text.find("aof_enabled:1") == std::string::npos)
    return server + " keeps no append-only file (appendonly no), so a restart of it can lose entries and "
                    "positions: feeding waits until it keeps one (or AllowVolatile 1 accepts the loss)";
  std::string alarm;
  if (auto text = problem(watch_.check(client_, alarm), "refuses to show the group")) return text;
  metrics_.alarm = !alarm.empty();
  if (metrics_.alarm) return "ALARM: " + alarm;
  if (publisher_)
    if (auto text = problem(publisher_->resume(), "refuses to give the results' position")) return text;
  return std::nullopt;
}

// True only when the connection stands and checkServer() found nothing wrong. On any problem the
// client is closed again, so connected() alone tells the other methods whether the checks were
// passed.
bool Feeder::connect() {
  const uint64_t now = MonotonicMs();
  // Waits out the backoff but does not connect in the same call: returning lets run() look at the
  // stop flag first.
  if (now < nextConnectMs_) {
    pause(static_cast<uint32_t>(nextConnectMs_ - now));
    return false;
  }
  std::optional<std::string> problem;
  if (client_.connect(kConnectTimeoutMs, settings_.PollInterval + kCommandSlackMs) != NO_ERROR)
    problem = "the Redis server " + settings_.ServerHost + ":" + std::to_string(settings_.ServerPort) +
              " is unreachable (" + client_.lastError() + "); trying again";
  else
    problem = checkServer();
  if (problem) {
    // The same problem on repeated attempts is reported once; a changed text is reported anew.
    if (*problem != connectProblem_) FeedReport("%s", LogSafe(*problem).c_str());
    connectProblem_ = *problem;
    client_.close();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, settings_.BackoffMax);
    nextConnectMs_ = MonotonicMs() + backoffMs_;
    metrics_.feeding = false;
    writeMetrics();
    return false;
  }
  if (!connectProblem_.empty()) FeedReport("connected to the Redis server again");
  if (everConnected_) ++metrics_.reconnects;
  everConnected_ = true;
  connectProblem_.clear();
  backoffMs_ = 0;
  // A connection may have broken after the server handed out entries but before they arrived or
  // were acknowledged. They are pending for this consumer, so they are read again before new ones.
  restartOwn();
  return true;
}

// Reading a group from an id instead of ">" gives the consumer's own pending entries after that
// id, so "0" starts at the oldest.
void Feeder::restartOwn() {
  drainOwn_ = true;
  ownCursor_ = "0";
}

void Feeder::publishResults() {
  if (!publisher_) return;
  // Starts at 1 only to enter the loop; it ends when publish() reports nothing handled, on an
  // error or on a stop.
  for (size_t handled = 1; handled > 0 && !stop_.load();) {
    ApiRet rc = publisher_->publish(kResultLines, handled);
    // A lost connection is not reported here: run() sees it through connected(), and connect()
    // reports it if the next attempt fails.
    if (rc == kStreamRefused) {
      reportOnce(resultsRefused_, "the results cannot be published: " + client_.lastError());
    } else if (rc != NO_ERROR && rc != kStreamDown) {
      reportOnce(logTrouble_, "the event log " + *settings_.EventLog + " cannot be read (" +
                                  std::to_string(rc) + ")");
    }
    if (rc != NO_ERROR) return;
    logTrouble_ = resultsRefused_ = false;
  }
}

// Turns a result into "give up this step". A refusal is reported once until some command succeeds
// again; a lost connection is passed on silently because connect() speaks for it.
bool Feeder::failed(ApiRet rc) {
  if (rc == kStreamRefused) reportOnce(serverRefuses_, "the Redis server refuses: " + client_.lastError());
  if (rc == NO_ERROR) serverRefuses_ = false;
  return rc != NO_ERROR;
}

void Feeder::look() {
  const uint64_t now = MonotonicMs();
  nextLookMs_ = now + kLookEveryMs;
  // The only place where folder trouble ends. Entries left unwritten are still pending, unless
  // another host claimed them, so the own entries are read from the start.
  if (folderTrouble_ && ProbeJobFolder(settings_.JobPath) == NO_ERROR) {
    FeedReport("the job folder %s can be written again: reading goes on", settings_.JobPath.c_str());
    folderTrouble_ = false;
    restartOwn();
  }
  GroupInfo info;
  std::string alarm;
  // The order matters: the position is compared only if QueryGroup() filled info. On an error the
  // gauges keep their last values.
  if (failed(QueryGroup(client_, settings_.Stream, settings_.Group, info)) ||
      failed(watch_.saw(client_, info, alarm)))
    return;
  if (!alarm.empty()) return raiseAlarm(alarm);
  metrics_.pending = info.pending;
  metrics_.lag = info.lag;
  metrics_.feeding = !folderTrouble_;
  if (settings_.TrimRequests && now >= nextTrimMs_) trimRequests();
  writeMetrics();
}

void Feeder::raiseAlarm(const std::string& alarm) {
  // Stopped like a lost connection: each attempt to connect looks again.
  metrics_.alarm = true;
  // Same prefix as in checkServer(), so if the next attempt finds the same alarm, connect() does
  // not report it a second time.
  connectProblem_ = "ALARM: " + alarm;
  FeedReport("%s", LogSafe(connectProblem_).c_str());
  client_.close();
  nextConnectMs_ = MonotonicMs() + settings_.BackoffMax;
  metrics_.feeding = false;
  writeMetrics();
}

// Needed under AckOn finish, where entries stay pending while their jobs wait. It runs about four
// times per ClaimIdle: with ClaimIdle 1000 and PollInterval 50, every 250 ms.
void Feeder::keepOwnEntries() {
  nextKeepMs_ = MonotonicMs() + std::max<uint32_t>(settings_.ClaimIdle / 4, settings_.PollInterval);
  // The entries of jobs still queued here are claimed afresh (without
  // counting a delivery), so that their idle time never reaches ClaimIdle.
  std::vector<std::string> queued;
  // An entry whose job file is gone is not refreshed, so its idle time grows and it can be
  // claimed.
  for (const std::string& id : journal_.ids())
    if (QueryPathExists(settings_.JobPath + "/" + JobFileName(id)) == NO_ERROR) queued.push_back(id);
  for (size_t at = 0; at < queued.size(); at += kKeepChunk) {
    // A least idle time of 0 makes XCLAIM take the entries however recently they were touched,
    // which resets their idle time.
    Command command = {"XCLAIM", settings_.Stream, settings_.Group, settings_.Consumer, "0"};
    command.insert(command.end(), queued.begin() + at, queued.begin() + std::min(queued.size(), at + kKeepChunk));
    command.push_back("JUSTID");
    RedisAnswer answer;
    if (failed(client_.run(command, answer))) return;
  }
}

void Feeder::trimRequests() {
  // Set before the script runs, so that a refused trim also waits its turn. A PollInterval of 50
  // gives 500 ms, raised to 1000; one of 5000 gives 50 seconds.
  nextTrimMs_ = MonotonicMs() + std::max<uint64_t>(kLookEveryMs, kTrimEveryPolls * settings_.PollInterval);
  RedisAnswer answer;
  (void)failed(client_.run({"EVAL", kTrimAcknowledged, "1", settings_.Stream}, answer));
}

void Feeder::writeMetrics() {
  if (!settings_.MetricsFile) return;
  static_assert(kDeadReasons == 4);
  if (ApiRet rc = WriteFileAtomically(*settings_.MetricsFile, FormatFeedMetrics(metrics_, MonotonicMs()));
      rc != NO_ERROR)
    reportOnce(logTrouble_, "cannot write the metrics file " + *settings_.MetricsFile + " (" + std::to_string(rc) + ")");
}

// One step of feeding, from at most one source. True asks run() to go on at once, false to pause
// for PollInterval.
bool Feeder::feed() {
  if (MonotonicMs() >= nextLookMs_) look();
  // look() closes the connection when it raises an alarm, and may also have lost it.
  if (!client_.connected()) return false;
  const uint64_t now = MonotonicMs();
  // Also while the folder cannot be written: the jobs already queued here stay here.
  if (settings_.AckOn == FeedSettings::Ack::kFinish && now >= nextKeepMs_) keepOwnEntries();
  if (folderTrouble_) return false;
  if (now < writePauseUntilMs_) return false;
  std::vector<StreamEntry> entries;
  // Own pending entries come first and do not depend on the queue's length, as they were already
  // handed to this consumer.
  if (drainOwn_) {
    if (failed(ReadGroup(client_, settings_.Stream, settings_.Group, settings_.Consumer, ownCursor_.c_str(),
                         settings_.Batch, 0, entries)))
      return false;
    metrics_.lastReadMs = MonotonicMs();
    // All own entries are passed; true leads straight on to claimed and new ones.
    if (entries.empty()) {
      drainOwn_ = false;
      return true;
    }
    // Entries kept pending (their jobs are queued here) are passed, not read again.
    ownCursor_ = entries.back().id;
    // The cursor has to be moved before this call: take() may call restartOwn(), and moving the
    // cursor afterwards would undo that.
    take(entries, Source::kOwn);
    return true;
  }
  std::string problem;
  std::optional<size_t> queued = gauge_.measure(problem);
  if (!queued) {
    reportOnce(daemonSilent_, problem + "; feeding waits");
    return false;
  }
  if (daemonSilent_) FeedReport("the daemon answers again");
  daemonSilent_ = false;
  // Also keeps the subtraction below from wrapping. With QueueLimit 10, Batch 5 and 8 jobs queued,
  // room is 2.
  if (*queued >= settings_.QueueLimit) return false;
  // Claimed entries take room in the queue like new ones.
  const uint32_t room = std::min<uint32_t>(settings_.Batch, settings_.QueueLimit - static_cast<uint32_t>(*queued));
  // A successful claim ends the step, since its jobs used up room and the queue must be measured
  // again. A claim that found nothing lets the read of new entries go on.
  if (now >= nextClaimMs_ && claim(room)) return true;
  if (failed(ReadGroup(client_, settings_.Stream, settings_.Group, settings_.Consumer, ">", room,
                       settings_.PollInterval, entries))) {
    if (client_.lastError().rfind("NOGROUP", 0) == 0) nextLookMs_ = 0;  // the group is gone: look now
    return false;
  }
  metrics_.lastReadMs = MonotonicMs();
  if (!entries.empty()) {
    // Entries handed out again stay pending here until the group is set right.
    std::string alarm;
    watch_.read(entries.front().id, entries.back().id, alarm);
    if (!alarm.empty()) {
      raiseAlarm(alarm);
      return false;
    }
  }
  take(entries, Source::kNew);
  return true;  // the read waited for new entries already
}

// Takes over entries that have been idle for ClaimIdle. False means that nothing was taken,
// whether through an error or because there was nothing to claim.
bool Feeder::claim(uint32_t count) {
  std::vector<StreamEntry> entries;
  if (failed(AutoClaim(client_, settings_.Stream, settings_.Group, settings_.Consumer, settings_.ClaimIdle,
                       claimCursor_, count, entries)))
    return false;
  // The cursor "0-0" marks a finished scan, and the next begins half a ClaimIdle later. Any other
  // cursor leaves nextClaimMs_ alone, so the following step continues the scan.
  if (claimCursor_ == "0-0") nextClaimMs_ = MonotonicMs() + std::max<uint32_t>(settings_.ClaimIdle / 2, settings_.PollInterval);
  // The feeder's own entries of queued jobs are claimed afresh elsewhere: if
  // the scan found some, they are not another consumer's.
  std::vector<StreamEntry> others;
  for (StreamEntry& entry : entries)
    if (!journal_.holds(entry.id) || settings_.AckOn == FeedSettings::Ack::kIntake) others.push_back(std::move(entry));
  if (others.empty()) return false;
  FeedReport("claimed %zu entries idle for %u ms", others.size(), settings_.ClaimIdle);
  metrics_.claims += others.size();
  // Another host's entries: a job file of their name here is not theirs.
  take(others, Source::kClaimed);
  return true;
}

// Drops entries that need no job: those marked as done are acknowledged, those delivered too often
// become dead letters. On false the caller must not use the list, as some entries may have been
// moved out; all that were not settled are still pending.
bool Feeder::sift(std::vector<StreamEntry>& entries, Source source) {
  std::vector<std::string> ids;
  for (const StreamEntry& entry : entries)
    if (entry.fields) ids.push_back(entry.id);
  // Entries without fields are left in the list for writeJobs(), which just acknowledges them.
  if (ids.empty()) return true;
  // ZMSCORE answers one score per id in the order asked, or nil for an unknown one, so answers and
  // ids are matched by index.
  Command query = {"ZMSCORE", DoneKey(settings_)};
  query.insert(query.end(), ids.begin(), ids.end());
  RedisAnswer scores;
  if (failed(client_.run(query, scores))) return false;
  // DoneTTL is in seconds, scores in milliseconds. The age is tested here too because outdated
  // marks stay in the set until the next acknowledgement removes them.
  const double oldest = static_cast<double>(CalendarTimeMs()) - 1000.0 * settings_.DoneTTL;
  std::vector<std::string> done;
  for (size_t i = 0; i < scores.items.size() && i < ids.size(); ++i)
    if (scores.items[i].kind == RedisAnswer::Kind::kText && std::strtod(scores.items[i].text.c_str(), nullptr) >= oldest)
      done.push_back(ids[i]);
  // New entries are on their first delivery, so the extra query is spared for them.
  std::map<std::string, long long> counts;
  if (source != Source::kNew &&
      failed(DeliveryCounts(client_, settings_.Stream, settings_.Group, settings_.Consumer, ids, counts)))
    return false;
  std::vector<StreamEntry> kept;
  for (StreamEntry& entry : entries) {
    if (std::find(done.begin(), done.end(), entry.id) != done.end()) continue;
    const auto count = counts.find(entry.id);
    // An entry in the journal has its job here already and is not given up for its count. With
    // MaxDeliveries 5 the fifth delivery is still tried, the sixth is a dead letter.
    if (entry.fields && !journal_.holds(entry.id) && count != counts.end() &&
        count->second > static_cast<long long>(settings_.MaxDeliveries)) {
      if (!deadLetter(entry, DeadReason::kDeliveries,
                      "delivered " + std::to_string(count->second) + " times, more than MaxDeliveries (" +
                          std::to_string(settings_.MaxDeliveries) + ")",
                      {{"deliveries", std::to_string(count->second)}}))
        return false;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  if (!done.empty()) {
    FeedReport("%zu entries came again after they were taken: acknowledged, no second job", done.size());
    acknowledge(done);
  }
  entries = std::move(kept);
  return true;
}

// Sorts the entries: done may be acknowledged now, written have their job file in place but are
// not yet journalled, kept wait for their job to finish. An early return leaves the rest in no
// list, so they stay pending, while take() still completes those already listed.
void Feeder::writeJobs(const std::vector<StreamEntry>& entries, Source source, std::vector<std::string>& done,
                       std::vector<std::string>& written, std::vector<std::string>& kept) {
  const bool atFinish = settings_.AckOn == FeedSettings::Ack::kFinish;
  for (const StreamEntry& entry : entries) {
    if (!entry.fields) {
      done.push_back(entry.id);
      continue;
    }
    // The job was written in an earlier round. Under AckOn intake only the acknowledgement failed,
    // so it is sent again; under AckOn finish the entry goes on waiting.
    if (journal_.holds(entry.id)) {
      (atFinish ? kept : done).push_back(entry.id);
      continue;
    }
    JobSpec jobSpec;
    if (std::optional<Refusal> refusal = JobFromEntry(*entry.fields, settings_.Schemes, jobSpec)) {
      if (!deadLetter(entry, refusal->kind, refusal->text)) return;
      continue;
    }
    ApiRet rc = NO_ERROR;
    // Only an entry read again by its own consumer may count an existing file as its own; for new
    // and claimed entries that flag is false.
    JobWrite result = WriteJobFile(settings_.JobPath, entry.id, jobSpec, source == Source::kOwn, rc);
    if (result == JobWrite::kNameTaken) {
      if (!deadLetter(entry, DeadReason::kNameTaken,
                      "its job file name is taken in the job folder of " + settings_.Host))
        return;
      continue;
    }
    if (result == JobWrite::kFailed) {
      // Nothing more is read, and this host's unwritten entries are not read
      // again, so that their idle time grows and other hosts claim them.
      if (!folderTrouble_)
        FeedReport("cannot write the job of entry %s into %s (%u): this host reads no entries while it lasts, "
                   "and other hosts claim its entries after ClaimIdle",
                   entry.id.c_str(), settings_.JobPath.c_str(), rc);
      folderTrouble_ = true;
      metrics_.feeding = false;
      restartOwn();
      return;
    }
    // A job file in place from before: its entry's job is queued here.
    if (result == JobWrite::kAlreadyThere && !atFinish) {
      done.push_back(entry.id);
      continue;
    }
    written.push_back(entry.id);
    // Under AckOn finish a file already in place is journalled as well, but only a file written
    // now counts as new for the gauge and the metrics.
    if (result == JobWrite::kWritten) {
      gauge_.wrote(JobFileName(entry.id));
      ++metrics_.written;
    }
  }
}

// The order protects against a crash: job files are flushed to disk and noted in the journal
// before the server is told to forget their entries. A crash in between leads to a repeated read,
// not to a lost job.
void Feeder::take(const std::vector<StreamEntry>& delivered, Source source) {
  metrics_.read += delivered.size();
  std::vector<StreamEntry> entries = delivered;
  if (!sift(entries, source)) {
    restartOwn();
    return;
  }
  std::vector<std::string> done, written, kept;
  writeJobs(entries, source, done, written, kept);
  if (!written.empty()) {
    // Makes the new names in the folder durable. Without it a power loss after the acknowledgement
    // could remove a job that the server no longer holds.
    if (ApiRet rc = SyncDirectory(settings_.JobPath); rc != NO_ERROR) {
      FeedReport("cannot flush the job folder %s (%u)", settings_.JobPath.c_str(), rc);
      restartOwn();  // taken again: the files in place are recognised then
      return;
    }
    if (ApiRet rc = journal_.add(written); rc != NO_ERROR) FeedReport("cannot write the intake journal (%u)", rc);
  }
  // Under AckOn finish the written entries are left pending here and are acknowledged through
  // commands().
  if (settings_.AckOn == FeedSettings::Ack::kIntake) done.insert(done.end(), written.begin(), written.end());
  acknowledge(done);
  if (!written.empty()) (void)AskRescan();
}

// Adds the commands that mark ids as done, to run in the transaction that acknowledges them. The
// ids must not be empty, or ZADD would have no member.
void Feeder::remember(const std::vector<std::string>& ids, std::vector<Command>& commands) const {
  const int64_t now = CalendarTimeMs();
  const std::string key = DoneKey(settings_);
  Command add = {"ZADD", key};
  for (const std::string& id : ids) {
    add.push_back(std::to_string(now));
    add.push_back(id);
  }
  commands.push_back(std::move(add));
  // The "(" excludes the bound, which agrees with sift(): with DoneTTL 60 and now at 1000000, a
  // score of 940000 stays and still counts, 939999 is removed.
  commands.push_back({"ZREMRANGEBYSCORE", key, "-inf", "(" + std::to_string(now - 1000LL * settings_.DoneTTL)});
  // Renewed with each acknowledgement, so the whole set vanishes once a group has been quiet for
  // DoneTTL.
  commands.push_back({"PEXPIRE", key, std::to_string(1000ULL * settings_.DoneTTL)});
}

// Acknowledgement and done marks go in one transaction, so that an entry cannot lose its pending
// state without being remembered. Counters and journal change only after the server has confirmed.
void Feeder::acknowledge(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::vector<Command> commands = {AckCommand(settings_.Stream, settings_.Group, ids)};
  remember(ids, commands);
  RedisAnswer answer;
  if (failed(client_.transaction(commands, answer))) {
    restartOwn();  // the journal holds them until the server confirms
    return;
  }
  metrics_.acknowledged += ids.size();
  journal_.forget(ids);
}

// Adds what acknowledge() would send, but leaves the sending to the caller, so that it can share a
// transaction with a result. The journal is untouched until stored() is called, which must wait
// for the transaction to succeed.
void Feeder::commands(const std::vector<std::string>& ids, std::vector<Command>& commands) {
  commands.push_back(AckCommand(settings_.Stream, settings_.Group, ids));
  remember(ids, commands);
}

void Feeder::stored(const std::vector<std::string>& ids) {
  metrics_.acknowledged += ids.size();
  journal_.forget(ids);
}

// The entry must have fields, as they are read unchecked; both callers see to that. False means
// the transaction failed and the entry is still to be settled.
bool Feeder::deadLetter(const StreamEntry& entry, DeadReason kind, const std::string& reason, const Fields& extra) {
  Fields fields = {{"entry", entry.id}, {"reason", reason.substr(0, kDeadFieldCap)}, {"host", settings_.Host}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  std::string cut;
  for (const auto& [name, value] : *entry.fields) {
    // These names are set by the feeder, so fields of the same name in the entry are left out and
    // cannot pass for its own statements.
    if (name == "entry" || name == "reason" || name == "host" || name == "cut") continue;
    if (std::any_of(extra.begin(), extra.end(), [&](const auto& field) { return field.first == name; })) continue;
    fields.emplace_back(name.substr(0, kDeadFieldCap), value.substr(0, kDeadFieldCap));
    // A value of 5000 bytes keeps its first 4096, and its field name, up to 64 bytes of it, is
    // listed in "cut".
    if (name.size() > kDeadFieldCap || value.size() > kDeadFieldCap)
      cut += (cut.empty() ? "" : ",") + name.substr(0, 64);
  }
  if (!cut.empty()) fields.emplace_back("cut", cut);
  // Moved and acknowledged in one transaction: never lost, never twice.
  std::vector<Command> commands = {AddCommand(settings_.DeadStream, fields, settings_.MaxLenDeadLetters),
                                   AckCommand(settings_.Stream, settings_.Group, {entry.id})};
  // The done mark covers dead letters too: if the entry is handed out again within DoneTTL, sift()
  // acknowledges it instead of adding a second one.
  remember({entry.id}, commands);
  RedisAnswer answers;
  if (failed(client_.transaction(commands, answers))) {
    restartOwn();
    // restartOwn() makes the same entry the next to be read, so without this wait a refused
    // transaction would be retried in a tight loop.
    writePauseUntilMs_ = MonotonicMs() + settings_.PollInterval;
    return false;
  }
  ++metrics_.dead[static_cast<size_t>(kind)];
  ++metrics_.acknowledged;
  FeedReport("entry %s goes to %s: %s", entry.id.c_str(), settings_.DeadStream.c_str(), LogSafe(reason).c_str());
  return true;
}
