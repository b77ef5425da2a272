/*
 * Turns lines of an event log into entries of a Redis stream. publish() reads a batch from the
 * follower, has ResultOfEvent map each line to fields, and sends the resulting commands together
 * with the new log position. saved_ mirrors the position stored on the server and moves only after
 * a successful transaction. resume() has to come first, as it loads saved_ and points the follower
 * at it.
 */
#include "feeder/results_publisher.h"

#include "feeder/job_writer.h"
#include "common/json/json_document.h"

std::optional<Fields> ResultOfEvent(std::string_view line, const std::string& host) {
  const Json event = ParseJsonText(line);
  std::optional<std::string> kind = ScalarMember(event, "event");
  std::optional<std::string> job = ScalarMember(event, "job");
  if (!kind || !job) return std::nullopt;
  std::optional<std::string> entry = EntryIdOfJob(*job);
  Fields fields;
  // The entry id goes in first: publish() looks only at the front field to learn whether a result
  // belongs to a stream entry.
  if (entry) fields.emplace_back("entry", *entry);
  fields.emplace_back("job", *job);
  fields.emplace_back("host", host);
  if (*kind == "finished") {
    // Anything but "1" counts as failed, a missing status included, since an empty optional never
    // equals a text.
    fields.emplace_back("status", ScalarMember(event, "status") == "1" ? "done" : "failed");
    for (const char* name : {"exit", "bytes", "begin", "end", "count", "url"})
      if (auto value = ScalarMember(event, name)) fields.emplace_back(name, *value);
  } else if (*kind == "refused" && entry && ScalarMember(event, "reason") != "hook") {
    // A job its hook ignores stays and is offered again at every scan: not
    // an outcome yet.
    fields.emplace_back("status", "refused");
    for (const char* name : {"reason", "url"})
      if (auto value = ScalarMember(event, name)) fields.emplace_back(name, *value);
  } else {
    return std::nullopt;
  }
  return fields;
}

ResultsPublisher::ResultsPublisher(StreamClient& client, EventFollower& follower, std::string stream,
                                   std::string host, uint32_t maxLen, LeavingEntries* leaving)
    : client_(client),
      follower_(follower),
      stream_(std::move(stream)),
      host_(std::move(host)),
      maxLen_(maxLen),
      leaving_(leaving) {}

ApiRet ResultsPublisher::resume() {
  RedisAnswer answer;
  ApiRet rc = client_.run({"GET", positionKey()}, answer);
  if (rc != NO_ERROR) return rc;
  // No saved position: nothing of this host was published yet (or the server
  // lost its data), so the whole log is read.
  saved_ = answer.kind == RedisAnswer::Kind::kText ? ParsePosition(answer.text).value_or(LogPosition{})
                                                   : LogPosition{};
  follower_.startAt(saved_);
  return NO_ERROR;
}

ApiRet ResultsPublisher::publish(size_t maxLines, size_t& handled) {
  handled = 0;
  std::vector<std::string> lines;
  LogPosition after;
  ApiRet rc = follower_.next(maxLines, lines, after);
  if (rc != NO_ERROR || lines.empty()) return rc;
  std::vector<Command> commands;
  std::vector<std::string> entries;
  for (const std::string& line : lines) {
    std::optional<Fields> fields = ResultOfEvent(line, host_);
    // A line without a result is skipped here but still covered by `after`, so it is not read
    // again.
    if (!fields) continue;
    commands.push_back(AddCommand(stream_, *fields, maxLen_));
    if (fields->front().first == "entry") entries.push_back(fields->front().second);
  }
  // Queued after the results and before the position: the script stops at its first failing
  // command, so these never run without the results ahead of them.
  if (leaving_ && !entries.empty()) leaving_->commands(entries, commands);
  commands.push_back({"SET", positionKey(), FormatPosition(after)});
  RedisAnswer answers;
  rc = client_.transaction(commands, answers);
  if (rc != NO_ERROR) {
    // The follower has already moved past the batch, so it is put back to the last stored
    // position.
    follower_.startAt(saved_);
    return rc;
  }
  saved_ = after;
  handled = lines.size();
  if (leaving_ && !entries.empty()) leaving_->stored(entries);
  return NO_ERROR;
}
