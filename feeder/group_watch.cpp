/*
 * Compares the group's position on the server with the highest one remembered, and fills an alarm
 * when the group is missing or behind. load() comes first, because without the ids it reads a lost
 * group could pass for one nobody has seen. check() then merges in the server's key and hands the
 * group's facts to saw(), which judges them and records progress. read() raises seen_ in memory
 * only; the next saw() writes it out. A lost group is NO_ERROR with a filled alarm, so callers
 * must test both.
 */
#include "feeder/group_watch.h"

#include "daemon/events/metrics.h"
#include "platform/files.h"

namespace {

// Stores ARGV[1] in KEYS[1] unless the key holds a higher id already.
constexpr const char* kRaise = R"(local function parts(id)
  local ms, seq = string.match(id or '', '^(%d+)-(%d+)$')
  return tonumber(ms or -1), tonumber(seq or -1)
end
local oldMs, oldSeq = parts(redis.call('GET', KEYS[1]))
local newMs, newSeq = parts(ARGV[1])
if newMs > oldMs or (newMs == oldMs and newSeq > oldSeq) then redis.call('SET', KEYS[1], ARGV[1]) end
return 1)";

constexpr size_t kStateCap = 256;

}  // namespace

GroupWatch::GroupWatch(std::string stream, std::string group, std::string stateFile)
    : stream_(std::move(stream)), group_(std::move(group)), stateFile_(std::move(stateFile)) {}

ApiRet GroupWatch::load() {
  std::string text;
  FileFacts facts;
  ApiRet rc = ReadPlacedFile(stateFile_, kStateCap, text, facts);
  if (rc == ERROR_FILE_NOT_FOUND) return NO_ERROR;
  if (rc != NO_ERROR) return rc;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  stored_ = seen_ = text;
  return NO_ERROR;
}

ApiRet GroupWatch::check(StreamClient& client, std::string& alarm) {
  alarm.clear();
  RedisAnswer answer;
  ApiRet rc = client.run({"GET", seenKey()}, answer);
  if (rc != NO_ERROR) return rc;
  if (answer.kind == RedisAnswer::Kind::kText && CompareIds(answer.text, seen_) > 0) seen_ = answer.text;
  GroupInfo info;
  if ((rc = QueryGroup(client, stream_, group_, info)) != NO_ERROR) return rc;
  // Neither the file nor the server's key remembers a position here, so no record says that the
  // group ever delivered anything.
  if (!info.exists && (seen_.empty() || seen_ == "0-0")) {
    if ((rc = EnsureGroup(client, stream_, group_)) != NO_ERROR) return rc;
    return QueryGroup(client, stream_, group_, info);
  }
  return saw(client, info, alarm);
}

ApiRet GroupWatch::saw(StreamClient& client, const GroupInfo& info, std::string& alarm) {
  alarm.clear();
  if (!info.exists && (seen_.empty() || seen_ == "0-0")) return NO_ERROR;
  if (!info.exists) {
    alarm = "the group " + group_ + " of the stream " + stream_ +
            " is gone from the Redis server, which had delivered its entries up to " + seen_ +
            " (it lost its data): feeding stops until the group is made again";
    return NO_ERROR;
  }
  const int order = CompareIds(info.lastDelivered, seen_);
  if (order < 0) {
    alarm = "the group " + group_ + " of the stream " + stream_ + " is back at " + info.lastDelivered +
            " after it had delivered entries up to " + seen_ +
            " (the Redis server lost data or was restored from an older copy): feeding stops until the group is set right";
    return NO_ERROR;
  }
  // A group that never delivered anything loses nothing when it goes.
  if (info.lastDelivered == "0-0" || (order == 0 && stored_ == seen_)) return NO_ERROR;
  // An equal position gets here too while stored_ lags, as after read() or a failed write: with
  // seen_ 5-3 and stored_ 5-1, a server at 5-3 still has both copies written.
  seen_ = info.lastDelivered;
  RedisAnswer answer;
  ApiRet rc = client.run({"EVAL", kRaise, "1", seenKey(), seen_}, answer);
  if (rc != NO_ERROR) return rc;
  if (stored_ != seen_) {
    if ((rc = WriteFileAtomically(stateFile_, seen_ + "\n")) != NO_ERROR) return rc;
    // Moved only once the file is written, so a failure of either write is tried again at the next
    // look.
    stored_ = seen_;
  }
  return NO_ERROR;
}

void GroupWatch::read(const std::string& first, const std::string& last, std::string& alarm) {
  alarm.clear();
  // With seen_ at 5-3, a first id of 5-4 passes and 5-3 raises the alarm, leaving seen_ as it was.
  if (!seen_.empty() && CompareIds(first, seen_) <= 0) {
    alarm = "the group " + group_ + " of the stream " + stream_ + " handed out " + first +
            " again after it had delivered entries up to " + seen_ +
            " (the Redis server lost data or was restored from an older copy): feeding stops until the group is set right";
    return;
  }
  // Kept at the next look.
  if (CompareIds(last, seen_) > 0) seen_ = last;
}
