// The feeder's configuration: one file of "Key value" lines (";" starts a
// comment), by default next to the executable with the extension ".cnf".
// Read once on the main thread at start; read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FeedSettings {
  std::string ServerHost = "127.0.0.1";   // Server host:port of the Redis server
  uint16_t ServerPort = 6379;
  std::string Stream = "qarvel:requests";  // the request stream
  std::string Group = "qarvel";            // its consumer group
  std::string Consumer;                    // this feeder's name in the group (the host name)
  std::string Host;                        // the name results carry (the host name)
  std::string JobPath;                     // the daemon's job folder (required)
  std::optional<std::string> ControlDir;   // folder of the daemon's control socket
  uint32_t QueueLimit = 20;                // take entries while the queue holds fewer jobs
  std::string ResultStream = "qarvel:results";
  std::string DeadStream = "qarvel:dead";
  uint32_t ClaimIdle = 300000;             // ms an entry of another consumer waits before it is claimed
  std::optional<std::string> EventLog;     // the daemon's event log; no results without it
  std::string StateDir;                    // the feeder's own files (the configuration's folder)
  // The URL schemes the daemon fetches, written as its Schemes setting
  // (comma-separated, "*" for every scheme); none: http,https,ftp,ftps.
  std::optional<std::string> Schemes;
  uint32_t Batch = 16;                     // entries per read
  uint32_t PollInterval = 1000;            // ms between looks at a full queue and the event log
  uint32_t BackoffMax = 5000;              // ms, the longest pause between reconnects
  // Redis authentication: AUTH [User] Password after every connect. Kept in
  // this file only, which then must be readable by its owner alone.
  std::optional<std::string> Password;
  std::optional<std::string> User;         // a Redis ACL user; none: the default user
  bool AllowVolatile = false;              // feed a Redis without an append-only file
  uint32_t MaxDeliveries = 5;              // deliveries before an entry is a dead letter
  enum class Ack { kIntake, kFinish } AckOn = Ack::kIntake;
  uint32_t DoneTTL = 7 * 24 * 3600;        // seconds an acknowledged entry's id is remembered
  uint32_t MaxLenResults = 0;              // approximate length cap of the results stream (0: none)
  uint32_t MaxLenDeadLetters = 0;          // the same for the dead-letter stream
  bool TrimRequests = false;               // trim request entries every group has acknowledged
  std::optional<std::string> MetricsFile;  // the feeder's Prometheus textfile
};

// Reads the configuration text; answers none after writing every problem
// (one line each) to `problems`.
std::optional<FeedSettings> ReadFeedSettings(std::string_view text, const std::string& defaultStateDir,
                                             std::string& problems);
