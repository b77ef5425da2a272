// QarvelFeed: feeds one host's QarvelD from a Redis stream and publishes its
// results. Usage: QarvelFeed [CONFIGURATION]; without it the file next to the
// executable with the extension ".cnf" is read.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemon/config/text_helpers.h"
#include "feeder/feeder_loop.h"
#include "platform/signals.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fprintf(stderr, "usage: QarvelFeed [CONFIGURATION]\n");
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : ModulePathWithExtension(".cnf");
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text) {
    FeedReport("cannot read the configuration %s", path.c_str());
    return 1;
  }
  std::string problems;
  std::optional<FeedSettings> settings = ReadFeedSettings(*text, FolderOf(path), problems);
  if (!settings) {
    FeedReport("the configuration %s is not valid:\n%s", path.c_str(), problems.c_str());
    return 1;
  }
  // The control client finds the daemon's socket in this folder.
  if (settings->ControlDir) setenv("QARVEL_PIPE_DIR", settings->ControlDir->c_str(), 1);

  BlockTerminationSignals();
  std::atomic<bool> stop{false};
  std::thread signals([&] {
    if (WaitTerminationSignal() != 0) stop = true;
  });
  int code = Feeder(std::move(*settings), stop).run();
  WakeSignalWaiter();
  signals.join();
  return code;
}
