// The feeder's client of the Redis server: one connection, commands sent as
// argument vectors (binary-safe), answers copied into plain records, and the
// stream operations the feeder uses on top (consumer group, reads, claims,
// acknowledgements, appends). A lost connection is closed and reported as
// kStreamDown; the caller reconnects. One thread uses a client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"

// No connection, or the connection broke during the command.
constexpr ApiRet kStreamDown = ERROR_PIPE_NOT_CONNECTED;
// The server answered with an error (its text in lastError()).
constexpr ApiRet kStreamRefused = ERROR_INVALID_PARAMETER;

struct RedisAnswer {
  enum class Kind { kNil, kText, kInteger, kArray, kError } kind = Kind::kNil;
  std::string text;  // a string, a status or an error
  long long integer = 0;
  std::vector<RedisAnswer> items;
};

using Fields = std::vector<std::pair<std::string, std::string>>;
using Command = std::vector<std::string>;

struct StreamEntry {
  std::string id;
  std::optional<Fields> fields;  // none: the entry was deleted from the stream meanwhile
};

class StreamClient {
 public:
  StreamClient(std::string host, uint16_t port);
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Connects, waiting at most `timeoutMs`; every later command may take up to
  // `commandTimeoutMs` before the connection counts as broken.
  [[nodiscard]] ApiRet connect(uint32_t timeoutMs, uint32_t commandTimeoutMs);
  bool connected() const { return context_ != nullptr; }
  void close();
  const std::string& lastError() const { return lastError_; }

  [[nodiscard]] ApiRet run(const Command& command, RedisAnswer& answer);
  // The commands in order as one atomic step: no other client sees a part of
  // them, and the first one that fails ends them (those before it stay done).
  [[nodiscard]] ApiRet transaction(const std::vector<Command>& commands, RedisAnswer& answer);

 private:
  ApiRet send(const Command& command);
  ApiRet receive(RedisAnswer& answer);

  std::string host_;
  uint16_t port_;
  struct redisContext* context_ = nullptr;
  std::string lastError_;
};

// The consumer group of the stream, created with the stream when missing, so
// that it takes every entry from the stream's start.
[[nodiscard]] ApiRet EnsureGroup(StreamClient& client, const std::string& stream, const std::string& group);
// XREADGROUP of up to `count` entries from `from` (">" new ones, "0" this
// consumer's own unacknowledged ones), waiting up to `blockMs` for new ones
// (0: no wait).
[[nodiscard]] ApiRet ReadGroup(StreamClient& client, const std::string& stream, const std::string& group,
                               const std::string& consumer, const char* from, uint32_t count,
                               uint32_t blockMs, std::vector<StreamEntry>& entries);
// XAUTOCLAIM of entries of other consumers idle for `idleMs`, from `cursor`
// (updated; "0-0" when the scan has gone round).
[[nodiscard]] ApiRet AutoClaim(StreamClient& client, const std::string& stream, const std::string& group,
                               const std::string& consumer, uint32_t idleMs, std::string& cursor,
                               uint32_t count, std::vector<StreamEntry>& entries);
Command AckCommand(const std::string& stream, const std::string& group, const std::vector<std::string>& ids);
// XADD of a new entry; `maxLen` > 0 trims the stream to about that many
// entries (MAXLEN ~) in the same step.
Command AddCommand(const std::string& stream, const Fields& fields, uint32_t maxLen = 0);

// AUTH with the password (and the ACL user when there is one); a refusal
// leaves its text in lastError().
[[nodiscard]] ApiRet Authenticate(StreamClient& client, const std::optional<std::string>& user,
                                  const std::string& password);

// What XINFO GROUPS tells of one group; `exists` false when the stream or
// the group is missing.
struct GroupInfo {
  bool exists = false;
  std::string lastDelivered;
  long long pending = 0;
  std::optional<long long> lag;  // none when the server cannot tell
};
[[nodiscard]] ApiRet QueryGroup(StreamClient& client, const std::string& stream, const std::string& group,
                                GroupInfo& info);

// How many times each of the pending entries `ids` of `consumer` has been
// delivered (XPENDING); an id missing from the answer is no longer pending.
[[nodiscard]] ApiRet DeliveryCounts(StreamClient& client, const std::string& stream, const std::string& group,
                                    const std::string& consumer, const std::vector<std::string>& ids,
                                    std::map<std::string, long long>& counts);

// Stream ids in their order: below zero when `a` comes before `b`. An empty
// id comes before every other.
int CompareIds(const std::string& a, const std::string& b);

// The members of a RedisAnswer of the form [name, value, name, value, ...].
const RedisAnswer* Member(const RedisAnswer& map, const std::string& name);
