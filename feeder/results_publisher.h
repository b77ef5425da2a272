// Results: each job that leaves the daemon's queue ("finished" in its event
// log) becomes one entry of the results stream; a job of a stream entry that
// the daemon refused to take for good ("refused", but not by a hook, which
// is asked again at the next scan) does too, so that its sender learns of it. The entries of a batch of event lines and the log position after
// them are stored in one transaction, so a feeder that restarts goes on
// exactly where the published results end: nothing is lost and nothing is
// sent twice. One thread uses a publisher.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/events/event_follower.h"
#include "feeder/stream_client.h"

// The results stream's fields for one event line, or none when the line is no
// result (another event, or not a JSON object). Fields: entry (the stream
// entry's id, for jobs the feeder wrote), job, host, status ("done", "failed"
// or "refused"), and as the event gives them exit, bytes, begin, end, count,
// url, reason.
std::optional<Fields> ResultOfEvent(std::string_view line, const std::string& host);

// What else happens in the step that publishes the results of entries
// whose jobs left the daemon (acknowledging them, when that waits for the
// end), and what follows once the step is stored.
class LeavingEntries {
 public:
  virtual ~LeavingEntries() = default;
  virtual void commands(const std::vector<std::string>& ids, std::vector<Command>& commands) = 0;
  virtual void stored(const std::vector<std::string>& ids) = 0;
};

class ResultsPublisher {
 public:
  // `maxLen` > 0: the results stream is trimmed to about that many entries.
  ResultsPublisher(StreamClient& client, EventFollower& follower, std::string stream, std::string host,
                   uint32_t maxLen = 0, LeavingEntries* leaving = nullptr);

  // Takes the saved position from the server; call after every connect, as a
  // transaction whose answer was lost may have been stored.
  [[nodiscard]] ApiRet resume();
  // Publishes the results of up to `maxLines` new event lines; `published`
  // tells how many lines were handled. Nothing is kept on a failure: the same
  // lines come again.
  [[nodiscard]] ApiRet publish(size_t maxLines, size_t& handled);

  std::string positionKey() const { return stream_ + ":offset:" + host_; }

 private:
  StreamClient& client_;
  EventFollower& follower_;
  std::string stream_;
  std::string host_;
  uint32_t maxLen_;
  LeavingEntries* leaving_;
  LogPosition saved_;
};
