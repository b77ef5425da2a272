/*
 * Asks the Redis server for the state of the feeder's group and writes it as text or JSON.
 * FeedStatus opens its own connection, authenticates if a password is set and lets Ask fill a
 * Status with the group, the pending entries per consumer and the recent dead letters. AsText or
 * AsJson then formats that Status without further contact with the server. The commands sent here
 * directly, XPENDING and XRANGE, only read.
 */
#include "feeder/feed_status.h"

#include <utility>
#include <vector>

#include "common/json/cp866.h"
#include "common/json/json_document.h"
#include "daemon/log/log_text.h"
#include "feeder/stream_client.h"
#include "platform/clock.h"

namespace {

constexpr int64_t kDeadWindowMs = 3600 * 1000;
// Bounds the answer to one XRANGE. The count shown in the report is the number of letters fetched,
// so it does not go above this.
constexpr size_t kDeadShown = 1000;

struct DeadLetter {
  std::string id, entry, host, reason;
};

struct Status {
  GroupInfo group;
  std::vector<std::pair<std::string, long long>> consumers;  // name, pending entries
  std::vector<DeadLetter> dead;
};

ApiRet Ask(StreamClient& client, const FeedSettings& s, Status& status) {
  ApiRet rc = QueryGroup(client, s.Stream, s.Group, status.group);
  // Without the group XPENDING would answer with an error, so a missing group ends the questions
  // here and is reported as a normal result.
  if (rc != NO_ERROR || !status.group.exists) return rc;
  RedisAnswer pending;
  if ((rc = client.run({"XPENDING", s.Stream, s.Group}, pending)) != NO_ERROR) return rc;
  // [count, lowest id, highest id, [[consumer, count], ...]]
  if (pending.items.size() == 4)
    for (const RedisAnswer& consumer : pending.items[3].items)
      if (consumer.items.size() == 2)
        status.consumers.emplace_back(consumer.items[0].text, std::atoll(consumer.items[1].text.c_str()));
  RedisAnswer dead;
  // Stream ids begin with a time in milliseconds, so a bare time works as the lower bound of the
  // range. The hour is counted back on this machine's clock.
  const std::string since = std::to_string(CalendarTimeMs() - kDeadWindowMs);
  if ((rc = client.run({"XRANGE", s.DeadStream, since, "+", "COUNT", std::to_string(kDeadShown)}, dead)) != NO_ERROR)
    return rc;
  for (const RedisAnswer& entry : dead.items) {
    // An entry is expected as [id, fields]; another shape is passed over rather than failing the
    // whole report.
    if (entry.items.size() != 2) continue;
    // The three texts start empty and stay so when the entry lacks the field, so a letter with
    // missing fields is still listed.
    DeadLetter letter{entry.items[0].text, "", "", ""};
    if (const RedisAnswer* v = Member(entry.items[1], "entry")) letter.entry = v->text;
    if (const RedisAnswer* v = Member(entry.items[1], "host")) letter.host = v->text;
    if (const RedisAnswer* v = Member(entry.items[1], "reason")) letter.reason = v->text;
    status.dead.push_back(std::move(letter));
  }
  return NO_ERROR;
}

// Names, ids and reasons come from the settings or the server, so each passes through LogSafe
// before it joins the line-based output.
std::string AsText(const FeedSettings& s, const Status& status) {
  std::string out = "stream " + LogSafe(s.Stream) + ", group " + LogSafe(s.Group) + "\n";
  // Nothing else was asked about a missing group, so the report ends here instead of showing
  // values that were not fetched.
  if (!status.group.exists) return out + "the group does not exist\n";
  // The lag may be absent from the group's information; "unknown" keeps that apart from a lag of
  // 0.
  out += "lag: " + (status.group.lag ? std::to_string(*status.group.lag) : std::string("unknown")) + "\n";
  out += "pending: " + std::to_string(status.group.pending) + "\n";
  out += "last delivered: " + LogSafe(status.group.lastDelivered) + "\n";
  out += "pending per consumer:\n";
  for (const auto& [name, count] : status.consumers) out += "  " + LogSafe(name) + " " + std::to_string(count) + "\n";
  out += "dead letters in the last hour: " + std::to_string(status.dead.size()) + "\n";
  for (const DeadLetter& d : status.dead)
    out += "  " + LogSafe(d.id) + " entry " + LogSafe(d.entry) + " host " + LogSafe(d.host) + ": " +
           LogSafe(d.reason) + "\n";
  return out;
}

// Texts are converted from code page 866 because JSON has to be UTF-8. Unlike the text form, a
// missing group keeps the same set of keys: "exists" is false, and the two lists are empty.
std::string AsJson(const FeedSettings& s, const Status& status) {
  Json consumers = Json::array();
  for (const auto& [name, count] : status.consumers)
    consumers.push_back({{"name", Cp866ToUtf8(name)}, {"pending", static_cast<int64_t>(count)}});
  Json dead = Json::array();
  for (const DeadLetter& d : status.dead)
    dead.push_back({{"id", Cp866ToUtf8(d.id)},
                    {"entry", Cp866ToUtf8(d.entry)},
                    {"host", Cp866ToUtf8(d.host)},
                    {"reason", Cp866ToUtf8(d.reason)}});
  const Json json = {{"stream", Cp866ToUtf8(s.Stream)},
                     {"group", Cp866ToUtf8(s.Group)},
                     {"exists", status.group.exists},
                     {"lag", status.group.lag ? Json(static_cast<int64_t>(*status.group.lag)) : Json()},
                     {"pending", static_cast<int64_t>(status.group.pending)},
                     {"last_delivered", Cp866ToUtf8(status.group.lastDelivered)},
                     {"consumers", consumers},
                     {"dead_last_hour", dead}};
  return DumpJson(json) + "\n";
}

}  // namespace

// Answers 0 with the report in `out`, or 1 with one line on the failure. That line is plain text
// even when JSON was asked for, so a caller must look at the result before parsing.
int FeedStatus(const FeedSettings& s, bool json, std::string& out) {
  StreamClient client(s.ServerHost, s.ServerPort);
  ApiRet rc = client.connect(2000, 10000);
  // Depends on Password alone: a User set without one is not sent. It has to come before Ask, as a
  // server that requires a login refuses the queries until then.
  if (rc == NO_ERROR && s.Password) rc = Authenticate(client, s.User, *s.Password);
  Status status;
  // Each step runs only if the one before succeeded, so `rc` still holds the first failure when it
  // is tested below.
  if (rc == NO_ERROR) rc = Ask(client, s, status);
  if (rc != NO_ERROR) {
    out = "the Redis server " + s.ServerHost + ":" + std::to_string(s.ServerPort) + " cannot be asked (" +
          LogSafe(client.lastError()) + ")\n";
    return 1;
  }
  out = json ? AsJson(s, status) : AsText(s, status);
  return 0;
}
