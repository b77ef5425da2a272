/*
 * Moves request entries from a Redis stream into job files, and lines of the event log into a
 * result stream, on the thread that calls run(). Entries from a drain, a claim or a new read all
 * pass through take(): writeJobs() sorts them, then come the folder flush, the journal and the
 * acknowledgement, in that order. A failure is not retried on the spot: it sets drainOwn_,
 * writePauseUntilMs_ or the backoff fields, and a later turn acts on them. The bool flags hold a
 * lasting trouble to one report line.
 */
#include "feeder/feeder_loop.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "feeder/job_writer.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kFirstBackoffMs = 100;
constexpr size_t kResultLines = 200;
// A command may wait for new entries this long beyond its BLOCK time before
// the connection counts as broken.
constexpr uint32_t kCommandSlackMs = 5000;

}  // namespace

// The message is cut at 2047 bytes; the line is put together first, so that one fputs call writes
// it.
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

// The members after settings_ are built from settings_, not from the parameter, which has been
// moved from by then. This relies on settings_ being declared first in the class.
Feeder::Feeder(FeedSettings settings, const std::atomic<bool>& stop)
    : settings_(std::move(settings)),
      stop_(stop),
      client_(settings_.ServerHost, settings_.ServerPort),
      journal_(settings_.StateDir + "/" + "QarvelFeed.intake"),
      gauge_(settings_.JobPath) {
  if (settings_.EventLog) {
    follower_ = std::make_unique<EventFollower>(*settings_.EventLog);
    publisher_ = std::make_unique<ResultsPublisher>(client_, *follower_, settings_.ResultStream, settings_.Host);
  }
}

void Feeder::reportOnce(bool& flag, const std::string& text) {
  if (!flag) FeedReport("%s", text.c_str());
  flag = true;
}

// Sleeps in slices of at most 50 ms, so that a long backoff does not hold up a stop.
void Feeder::pause(uint32_t ms) {
  const uint64_t until = MonotonicMs() + ms;
  while (!stop_.load() && MonotonicMs() < until) SleepMs(std::min<uint64_t>(50, until - MonotonicMs()));
}

int Feeder::run() {
  // Without the journal, an entry whose job has already run could be written as a second job, so
  // an unreadable journal ends the start.
  if (ApiRet rc = journal_.load(); rc != NO_ERROR) {
    FeedReport("cannot read the intake journal in %s (%u)", settings_.StateDir.c_str(), rc);
    return 1;
  }
  FeedReport("feeding %s from %s:%u, stream %s, group %s, consumer %s", settings_.JobPath.c_str(),
             settings_.ServerHost.c_str(), settings_.ServerPort, settings_.Stream.c_str(),
             settings_.Group.c_str(), settings_.Consumer.c_str());
  while (!stop_.load()) {
    if (!client_.connected() && !connect()) continue;
    publishResults();
    // Publishing may have found the connection broken; the next turn then begins with connect().
    if (!client_.connected()) continue;
    // False means that nothing could be done and nothing was waited for, such as with a full
    // queue; without the pause the loop would spin.
    if (!feed()) pause(settings_.PollInterval);
  }
  FeedReport("stopped");
  return 0;
}

bool Feeder::connect() {
  const uint64_t now = MonotonicMs();
  // Waiting out the backoff also answers false, so run() looks at stop_ again before the next
  // attempt.
  if (now < nextConnectMs_) {
    pause(static_cast<uint32_t>(nextConnectMs_ - now));
    return false;
  }
  // The command timeout must exceed the blocking read in feed(): a PollInterval of 50 gives 5050
  // ms.
  ApiRet rc = client_.connect(kConnectTimeoutMs, settings_.PollInterval + kCommandSlackMs);
  // The group and the publisher's position belong to connecting. If either step fails the
  // connection is closed below, because run() would otherwise see it as connected and never repeat
  // the step.
  if (rc == NO_ERROR) rc = EnsureGroup(client_, settings_.Stream, settings_.Group);
  if (rc == NO_ERROR && publisher_) rc = publisher_->resume();
  if (rc != NO_ERROR) {
    reportOnce(serverDown_, "the Redis server " + settings_.ServerHost + ":" +
                                std::to_string(settings_.ServerPort) + " is unreachable (" + client_.lastError() +
                                "); trying again");
    client_.close();
    // With a BackoffMax of 200 the waits are 100, 200, 200 ms; a success sets the row back to its
    // start.
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, settings_.BackoffMax);
    nextConnectMs_ = MonotonicMs() + backoffMs_;
    return false;
  }
  if (serverDown_) FeedReport("connected to the Redis server again");
  serverDown_ = false;
  backoffMs_ = 0;
  drainOwn_ = true;
  return true;
}

void Feeder::publishResults() {
  if (!publisher_) return;
  // The 1 only lets the loop begin. A backlog is published batch by batch until a call handles
  // nothing, and feeding waits meanwhile.
  for (size_t handled = 1; handled > 0 && !stop_.load();) {
    ApiRet rc = publisher_->publish(kResultLines, handled);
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

// True for every code but NO_ERROR, reported or not, so callers can simply return on it. A success
// clears the flag, and a later refusal is reported anew.
bool Feeder::failed(ApiRet rc) {
  if (rc == kStreamRefused) reportOnce(serverRefuses_, "the Redis server refuses: " + client_.lastError());
  if (rc == NO_ERROR) serverRefuses_ = false;
  return rc != NO_ERROR;
}

bool Feeder::feed() {
  const uint64_t now = MonotonicMs();
  // Only feeding rests during a write pause; run() goes on publishing results.
  if (now < writePauseUntilMs_) return false;
  std::vector<StreamEntry> entries;
  if (drainOwn_) {
    // The id "0" asks for this consumer's pending entries instead of new ones. Acknowledged
    // entries drop out of that list, so reading from "0" again moves on, and an empty answer ends
    // the drain. The queue limit is not applied here.
    if (failed(ReadGroup(client_, settings_.Stream, settings_.Group, settings_.Consumer, "0", settings_.Batch, 0,
                         entries)))
      return false;
    if (entries.empty()) {
      drainOwn_ = false;
      return true;
    }
    take(entries, /*own=*/true);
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
  // Also keeps the subtraction below from wrapping around. With QueueLimit 3 and one job queued,
  // room is 2, or Batch if that is smaller.
  if (*queued >= settings_.QueueLimit) return false;
  // Claimed entries take room in the queue like new ones.
  const uint32_t room = std::min<uint32_t>(settings_.Batch, settings_.QueueLimit - static_cast<uint32_t>(*queued));
  // A claim that took entries ends the turn, because room was worked out before their files were
  // written.
  if (now >= nextClaimMs_ && claim(room)) return true;
  if (failed(ReadGroup(client_, settings_.Stream, settings_.Group, settings_.Consumer, ">", room,
                       settings_.PollInterval, entries)))
    return false;
  take(entries, /*own=*/false);
  return true;  // the read waited for new entries already
}

bool Feeder::claim(uint32_t count) {
  std::vector<StreamEntry> entries;
  if (failed(AutoClaim(client_, settings_.Stream, settings_.Group, settings_.Consumer, settings_.ClaimIdle,
                       claimCursor_, count, entries)))
    return false;
  // The cursor "0-0" means the whole pending list has been scanned. ClaimIdle 200 and PollInterval
  // 50 then give a rest of max(100, 50) = 100 ms. With another cursor nextClaimMs_ stays in the
  // past, and the next claim goes on from there.
  if (claimCursor_ == "0-0") nextClaimMs_ = MonotonicMs() + std::max<uint32_t>(settings_.ClaimIdle / 2, settings_.PollInterval);
  if (entries.empty()) return false;
  FeedReport("claimed %zu entries idle for %u ms", entries.size(), settings_.ClaimIdle);
  // Another host's entries: a job file of their name here is not theirs.
  take(entries, /*own=*/false);
  return true;
}

void Feeder::writeJobs(const std::vector<StreamEntry>& entries, bool own, std::vector<std::string>& done,
                       std::vector<std::string>& written) {
  for (const StreamEntry& entry : entries) {
    // An entry deleted from the stream while pending comes without fields, and one in the journal
    // was taken before; both need only the acknowledgement. The test must stay first, since the
    // code below dereferences the fields.
    if (!entry.fields || journal_.holds(entry.id)) {
      done.push_back(entry.id);
      continue;
    }
    JobSpec jobSpec;
    if (std::optional<std::string> reason = JobFromEntry(*entry.fields, settings_.Schemes, jobSpec)) {
      // deadLetter() acknowledges the entry itself, so its id goes into neither list.
      if (!deadLetter(entry, *reason)) return;
      continue;
    }
    ApiRet rc = NO_ERROR;
    JobWrite result = WriteJobFile(settings_.JobPath, entry.id, jobSpec, own, rc);
    if (result == JobWrite::kNameTaken) {
      if (!deadLetter(entry, "its job file name is taken in the job folder of " + settings_.Host)) return;
      continue;
    }
    if (result == JobWrite::kFailed) {
      // The entry stays unacknowledged and is taken again after a pause.
      reportOnce(writeTrouble_, "cannot write the job of entry " + entry.id + " into " + settings_.JobPath + " (" +
                                    std::to_string(rc) + "); feeding pauses");
      // A read with ">" never delivers these entries again, so the drain has to bring back the
      // failed one and the rest of its batch.
      writePauseUntilMs_ = MonotonicMs() + settings_.PollInterval;
      drainOwn_ = true;
      return;
    }
    if (result == JobWrite::kAlreadyThere) {
      done.push_back(entry.id);
      continue;
    }
    // Kept apart from done, because these files still need the folder flush and the journal in
    // take().
    written.push_back(entry.id);
    gauge_.wrote(JobFileName(entry.id));
    writeTrouble_ = false;
  }
}

void Feeder::take(const std::vector<StreamEntry>& entries, bool own) {
  std::vector<std::string> done, written;
  writeJobs(entries, own, done, written);
  if (!written.empty()) {
    // One flush covers the renames of the whole batch. When writeJobs() stopped early, the entries
    // before the stop are still completed here.
    if (ApiRet rc = SyncDirectory(settings_.JobPath); rc != NO_ERROR) {
      FeedReport("cannot flush the job folder %s (%u)", settings_.JobPath.c_str(), rc);
      drainOwn_ = true;  // taken again: the files in place are recognised then
      return;
    }
    // Goes before the acknowledgement: after a crash between the two the entry is still pending,
    // and its job file may be gone by the time it returns.
    if (ApiRet rc = journal_.add(written); rc != NO_ERROR) FeedReport("cannot write the intake journal (%u)", rc);
  }
  acknowledge(done, written);
  if (!written.empty()) (void)AskRescan();
}

void Feeder::acknowledge(const std::vector<std::string>& ids, const std::vector<std::string>& written) {
  std::vector<std::string> all = ids;
  all.insert(all.end(), written.begin(), written.end());
  if (all.empty()) return;
  RedisAnswer answer;
  if (failed(client_.run(AckCommand(settings_.Stream, settings_.Group, all), answer))) {
    drainOwn_ = true;  // the journal holds them until the server confirms
    return;
  }
  journal_.forget(all);
}

bool Feeder::deadLetter(const StreamEntry& entry, const std::string& reason) {
  Fields fields = {{"entry", entry.id}, {"reason", reason}, {"host", settings_.Host}};
  // Submitted fields with these three names are dropped, so a dead letter carries each of them
  // once, with the feeder's value.
  for (const auto& [name, value] : *entry.fields)
    if (name != "entry" && name != "reason" && name != "host") fields.emplace_back(name, value);
  // Moved and acknowledged in one transaction: never lost, never twice.
  RedisAnswer answers;
  // The add must come first: the transaction ends at its first failing command, so a dead letter
  // that cannot be stored leaves the entry unacknowledged.
  ApiRet rc = client_.transaction({AddCommand(settings_.DeadStream, fields),
                                   AckCommand(settings_.Stream, settings_.Group, {entry.id})},
                                  answers);
  if (failed(rc)) {
    drainOwn_ = true;
    writePauseUntilMs_ = MonotonicMs() + settings_.PollInterval;
    return false;
  }
  FeedReport("entry %s goes to %s: %s", entry.id.c_str(), settings_.DeadStream.c_str(), reason.c_str());
  return true;
}
