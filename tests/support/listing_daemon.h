// Plays a daemon's control socket for the feeder's tests and benchmark:
// every request is answered with a JSON listing of the *.job files in one
// folder, all of them passive (or of none, for a folder that is not given).
// One thread serves; the destructor ends it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/local_pipe.h"

namespace qarvel_test {

class ListingDaemon {
 public:
  // Serves the socket of the daemon's pipe name in `socketDir` (this
  // process's QARVEL_PIPE_DIR from now on).
  ListingDaemon(const std::string& socketDir, const std::string& jobPath);
  ~ListingDaemon();
  ListingDaemon(const ListingDaemon&) = delete;
  ListingDaemon& operator=(const ListingDaemon&) = delete;

  bool created() const { return created_; }
  // Requests answered so far.
  unsigned listings() const { return listings_.load(); }

 private:
  void serve();

  std::string jobPath_;
  LocalPipeServer server_;
  bool created_ = false;
  std::atomic<unsigned> listings_{0};
  std::thread thread_;
};

}  // namespace qarvel_test
