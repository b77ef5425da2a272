/*
 * Answers requests on the control socket with a job listing built afresh from the folder each
 * time, on one thread that ends when connect() returns ERROR_INTERRUPT.
 */
#include "tests/support/listing_daemon.h"

#include <cstdlib>

#include "tests/support/daemon_fixture.h"

namespace qarvel_test {

ListingDaemon::ListingDaemon(const std::string& socketDir, const std::string& jobPath) : jobPath_(jobPath) {
  setenv("QARVEL_PIPE_DIR", socketDir.c_str(), 1);
  created_ = server_.create("\\pipe\\QarvelD.Control.Pipe") == 0;
  thread_ = std::thread([this] { serve(); });
}

ListingDaemon::~ListingDaemon() {
  server_.wake();
  thread_.join();
}

void ListingDaemon::serve() {
  // created_ is settled before the thread starts, so after a failed create the thread ends at once
  // and the destructor can still join it.
  while (created_) {
    LocalPipe client;
    uint32_t uid = 0;
    if (server_.connect(client, uid) == ERROR_INTERRUPT) return;
    char buffer[1024];
    size_t got = 0;
    if (server_.read(client, buffer, sizeof buffer, got) != 0 || got == 0) continue;
    std::string answer = R"({"version":1,"jobs":[)";
    bool first = true;
    for (const std::string& name : jobPath_.empty() ? std::vector<std::string>{} : ListDirectory(jobPath_)) {
      // The length test comes first because size() - 4 would wrap around for a shorter name.
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".job") != 0) continue;
      answer += (first ? "" : ",") + std::string(R"({"id":")") + name + R"(","status":"passive"})";
      first = false;
    }
    answer += "]}\n\x1b";
    (void)client.write(answer.data(), answer.size());
    ++listings_;
  }
}

}  // namespace qarvel_test
