// QarvelWeb's conversation with the daemon over its control socket: the
// JSON listing, the requests by job id, the version and a ping. The daemon
// serves one client at a time, so requests go one after the other, and the
// listing is kept for half a second for the many pages that ask for it at
// once. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

enum class DaemonAnswer { kDone, kNoSuchJob, kRefused, kFailed, kNoDaemon };

class DaemonLink {
 public:
  // The JSON listing as the daemon wrote it; none when no daemon answers.
  // `fresh`: asked for now, not the one kept. `generation` (the number of
  // the event log's latest line) tells whether the daemon changed since:
  // a listing kept from another generation is asked for again.
  std::optional<std::string> listing(bool fresh = false, uint64_t generation = 0);
  // "hold", "release" or "delete" of the job whose file has this name.
  DaemonAnswer jobCommand(const char* name, const std::string& id);
  std::optional<std::string> version();
  bool ping();
  // Asks the daemon to read the job folder now (after a new job file).
  void rescan();

 private:
  DaemonAnswer ask(const char* name, const char* flag, const std::string& parameter, std::string& answer);

  std::mutex mutex_;
  std::optional<std::string> listing_;
  uint64_t listedAtMs_ = 0;
  uint64_t generation_ = 0;
};
