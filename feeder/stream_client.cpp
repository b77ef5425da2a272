/*
 * Talks to a Redis server through hiredis and builds the stream commands on top. Every command
 * takes one path: run() has send() append it to the connection's buffer, then receive() flushes
 * it, waits for the answer and copies it into a RedisAnswer. Free functions build the stream
 * commands and read their answers into the caller's records. A transport error closes the
 * connection, after which commands fail until connect() succeeds again; an error answer leaves it
 * open.
 */
#include "feeder/stream_client.h"

#include <hiredis/hiredis.h>

#include <cstdlib>

namespace {

struct ReplyFree {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};

// Copies a reply with all its nested arrays, so the answer stays valid after the hiredis reply is
// freed. Fields the type does not use are left as they are, hence `to` must be fresh. A type not
// named here becomes kNil.
void Copy(const redisReply* from, RedisAnswer& to) {
  switch (from->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      to.kind = RedisAnswer::Kind::kText;
      to.text.assign(from->str, from->len);
      break;
    case REDIS_REPLY_ERROR:
      to.kind = RedisAnswer::Kind::kError;
      to.text.assign(from->str, from->len);
      break;
    case REDIS_REPLY_INTEGER:
      to.kind = RedisAnswer::Kind::kInteger;
      to.integer = from->integer;
      break;
    case REDIS_REPLY_ARRAY:
      to.kind = RedisAnswer::Kind::kArray;
      to.items.resize(from->elements);
      for (size_t i = 0; i < from->elements; ++i) Copy(from->element[i], to.items[i]);
      break;
    default:
      to.kind = RedisAnswer::Kind::kNil;
  }
}

timeval Timeval(uint32_t ms) { return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000}; }

// One entry as the server gives it: [id, [field, value, ...]] or [id, nil].
bool ReadEntry(const RedisAnswer& answer, StreamEntry& entry) {
  if (answer.kind != RedisAnswer::Kind::kArray || answer.items.size() != 2 ||
      answer.items[0].kind != RedisAnswer::Kind::kText)
    return false;
  entry.id = answer.items[0].text;
  const RedisAnswer& pairs = answer.items[1];
  if (pairs.kind != RedisAnswer::Kind::kArray) return true;  // deleted meanwhile
  entry.fields.emplace();
  // Stops before a name without a value: of five items, the first four make two pairs and the
  // fifth is left out.
  for (size_t i = 0; i + 1 < pairs.items.size(); i += 2)
    entry.fields->emplace_back(pairs.items[i].text, pairs.items[i + 1].text);
  return true;
}

bool ReadEntries(const RedisAnswer& list, std::vector<StreamEntry>& entries) {
  if (list.kind != RedisAnswer::Kind::kArray) return false;
  for (const RedisAnswer& item : list.items) {
    StreamEntry entry;
    if (!ReadEntry(item, entry)) return false;
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

StreamClient::StreamClient(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

StreamClient::~StreamClient() { close(); }

void StreamClient::close() {
  if (context_) redisFree(context_);
  context_ = nullptr;
}

ApiRet StreamClient::connect(uint32_t timeoutMs, uint32_t commandTimeoutMs) {
  close();
  redisContext* context = redisConnectWithTimeout(host_.c_str(), port_, Timeval(timeoutMs));
  if (!context) {
    lastError_ = "out of memory";
    return kStreamDown;
  }
  // hiredis reports a failed connect in a context that still has to be freed. context_ is set only
  // after both steps succeed, so connected() is never true for a half-made connection.
  if (context->err || redisSetTimeout(context, Timeval(commandTimeoutMs)) != REDIS_OK) {
    lastError_ = context->errstr;
    redisFree(context);
    return kStreamDown;
  }
  context_ = context;
  return NO_ERROR;
}

ApiRet StreamClient::send(const Command& command) {
  if (!context_) {
    lastError_ = "not connected";
    return kStreamDown;
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& word : command) {
    argv.push_back(word.data());
    lengths.push_back(word.size());
  }
  // This only fills the output buffer; redisGetReply sends it. The words are copied into that
  // buffer, so the pointers into `command` need to last no longer than this call.
  if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK) {
    lastError_ = context_->errstr;
    close();
    return kStreamDown;
  }
  return NO_ERROR;
}

ApiRet StreamClient::receive(RedisAnswer& answer) {
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || !raw) {
    // errstr lives inside the context, so it is copied before close() frees it.
    lastError_ = context_->errstr;
    close();
    return kStreamDown;
  }
  std::unique_ptr<redisReply, ReplyFree> reply(static_cast<redisReply*>(raw));
  // Cleared first, as Copy leaves unused fields alone and items of an earlier answer would remain.
  answer = RedisAnswer{};
  Copy(reply.get(), answer);
  if (answer.kind == RedisAnswer::Kind::kError) {
    lastError_ = answer.text;
    return kStreamRefused;
  }
  return NO_ERROR;
}

// One answer is read for each command sent, which keeps the two in step. After a timeout the
// connection is closed, so a late answer cannot be taken for that of the next command.
ApiRet StreamClient::run(const Command& command, RedisAnswer& answer) {
  ApiRet rc = send(command);
  return rc != NO_ERROR ? rc : receive(answer);
}

// The commands run inside one script: atomic like MULTI/EXEC, but the first
// command that fails ends the script, so what follows it (the acknowledgement
// after a dead letter, the saved position after results) never runs without
// what comes before it.
constexpr const char* kRunAll = R"(local at = 1
while at <= #ARGV do
  local n = tonumber(ARGV[at])
  redis.call(unpack(ARGV, at + 1, at + n))
  at = at + n + 1
end
return 1)";

// Each command is preceded by its word count. SET k v and XACK s g 1-0 become 3 SET k v 4 XACK s g
// 1-0: the script reads 3 at index 1, calls words 2 to 4 and finds the next count at index 5. On
// success the answer is the integer 1; the commands' own answers are dropped.
ApiRet StreamClient::transaction(const std::vector<Command>& commands, RedisAnswer& answer) {
  Command script = {"EVAL", kRunAll, "0"};
  for (const Command& command : commands) {
    script.push_back(std::to_string(command.size()));
    script.insert(script.end(), command.begin(), command.end());
  }
  return run(script, answer);
}

ApiRet EnsureGroup(StreamClient& client, const std::string& stream, const std::string& group) {
  RedisAnswer answer;
  ApiRet rc = client.run({"XGROUP", "CREATE", stream, group, "0", "MKSTREAM"}, answer);
  if (rc == kStreamRefused && client.lastError().rfind("BUSYGROUP", 0) == 0) return NO_ERROR;
  return rc;
}

ApiRet ReadGroup(StreamClient& client, const std::string& stream, const std::string& group,
                 const std::string& consumer, const char* from, uint32_t count, uint32_t blockMs,
                 std::vector<StreamEntry>& entries) {
  entries.clear();
  Command command = {"XREADGROUP", "GROUP", group, consumer, "COUNT", std::to_string(count)};
  // BLOCK 0 would make Redis wait without end, so for no wait the option is left out. A wait has
  // to be shorter than the command timeout given to connect(), or an idle stream looks like a
  // broken connection.
  if (blockMs > 0) {
    command.push_back("BLOCK");
    command.push_back(std::to_string(blockMs));
  }
  command.insert(command.end(), {"STREAMS", stream, from});
  RedisAnswer answer;
  ApiRet rc = client.run(command, answer);
  if (rc != NO_ERROR || answer.kind == RedisAnswer::Kind::kNil) return rc;
  // [[stream, [entry, ...]]]
  if (answer.kind != RedisAnswer::Kind::kArray || answer.items.size() != 1 ||
      answer.items[0].items.size() != 2 || !ReadEntries(answer.items[0].items[1], entries))
    return kStreamRefused;
  return NO_ERROR;
}

ApiRet AutoClaim(StreamClient& client, const std::string& stream, const std::string& group,
                 const std::string& consumer, uint32_t idleMs, std::string& cursor, uint32_t count,
                 std::vector<StreamEntry>& entries) {
  entries.clear();
  RedisAnswer answer;
  ApiRet rc = client.run({"XAUTOCLAIM", stream, group, consumer, std::to_string(idleMs), cursor, "COUNT",
                          std::to_string(count)},
                         answer);
  if (rc != NO_ERROR) return rc;
  // [next cursor, [entry, ...], [deleted id, ...]]
  if (answer.kind != RedisAnswer::Kind::kArray || answer.items.size() < 2 ||
      !ReadEntries(answer.items[1], entries))
    return kStreamRefused;
  // Moved on only once the entries were read, so after a failure the caller's next scan starts
  // from the same place.
  cursor = answer.items[0].text;
  // Some servers leave out the third item. Its ids become entries without fields, the same form
  // ReadEntry gives a deleted entry.
  if (answer.items.size() > 2)
    for (const RedisAnswer& gone : answer.items[2].items) entries.push_back(StreamEntry{gone.text, std::nullopt});
  return NO_ERROR;
}

// `ids` must not be empty, as Redis refuses XACK without an id.
Command AckCommand(const std::string& stream, const std::string& group, const std::vector<std::string>& ids) {
  Command command = {"XACK", stream, group};
  command.insert(command.end(), ids.begin(), ids.end());
  return command;
}

// With maxLen 1000 and one field the words are XADD, stream, MAXLEN, ~, 1000, *, name, value. The
// options have to come before the id, and * lets the server choose it; Redis needs at least one
// field.
Command AddCommand(const std::string& stream, const Fields& fields, uint32_t maxLen) {
  Command command = {"XADD", stream};
  if (maxLen > 0) command.insert(command.end(), {"MAXLEN", "~", std::to_string(maxLen)});
  command.push_back("*");
  for (const auto& [name, value] : fields) {
    command.push_back(name);
    command.push_back(value);
  }
  return command;
}

ApiRet Authenticate(StreamClient& client, const std::optional<std::string>& user, const std::string& password) {
  Command command = {"AUTH"};
  if (user) command.push_back(*user);
  command.push_back(password);
  RedisAnswer answer;
  return client.run(command, answer);
}

const RedisAnswer* Member(const RedisAnswer& map, const std::string& name) {
  for (size_t i = 0; i + 1 < map.items.size(); i += 2)
    if (map.items[i].text == name) return &map.items[i + 1];
  return nullptr;
}

ApiRet QueryGroup(StreamClient& client, const std::string& stream, const std::string& group, GroupInfo& info) {
  info = GroupInfo{};
  RedisAnswer answer;
  ApiRet rc = client.run({"XINFO", "GROUPS", stream}, answer);
  if (rc == kStreamRefused && client.lastError().find("no such key") != std::string::npos) return NO_ERROR;
  if (rc != NO_ERROR) return rc;
  for (const RedisAnswer& entry : answer.items) {
    const RedisAnswer* name = Member(entry, "name");
    if (!name || name->text != group) continue;
    info.exists = true;
    if (const RedisAnswer* last = Member(entry, "last-delivered-id")) info.lastDelivered = last->text;
    if (const RedisAnswer* pending = Member(entry, "pending")) info.pending = pending->integer;
    // Redis gives nil when it cannot work out the lag; `info.lag` then stays none instead of a
    // misleading 0.
    const RedisAnswer* lag = Member(entry, "lag");
    if (lag && lag->kind == RedisAnswer::Kind::kInteger) info.lag = lag->integer;
  }
  return NO_ERROR;
}

// Compares both halves as numbers, since text order would put 10-0 before 9-0. An id without a
// dash has sequence 0, so 5 equals 5-0.
int CompareIds(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& id) {
    const size_t dash = id.find('-');
    const unsigned long long ms = std::strtoull(id.c_str(), nullptr, 10);
    const unsigned long long seq = dash == std::string::npos ? 0 : std::strtoull(id.c_str() + dash + 1, nullptr, 10);
    return std::make_pair(ms, seq);
  };
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
  const auto pa = parts(a), pb = parts(b);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

ApiRet DeliveryCounts(StreamClient& client, const std::string& stream, const std::string& group,
                      const std::string& consumer, const std::vector<std::string>& ids,
                      std::map<std::string, long long>& counts) {
  counts.clear();
  if (ids.empty()) return NO_ERROR;
  std::string first = ids.front(), last = ids.front();
  for (const std::string& id : ids) {
    // The caller's ids may be in any order, so the range is built from the smallest and largest:
    // 5-1, 3-0 and 9-2 give 3-0 to 9-2.
    if (CompareIds(id, first) < 0) first = id;
    if (CompareIds(id, last) > 0) last = id;
  }
  // The range can hold other pending entries of the consumer too (jobs it
  // keeps until they finish), so the answer may be longer than `ids`.
  RedisAnswer answer;
  ApiRet rc =
      client.run({"XPENDING", stream, group, first, last, std::to_string(ids.size() + 1024), consumer}, answer);
  if (rc != NO_ERROR) return rc;
  // [[id, consumer, idle ms, deliveries], ...]
  for (const RedisAnswer& item : answer.items)
    if (item.items.size() == 4) counts[item.items[0].text] = item.items[3].integer;
  return NO_ERROR;
}
