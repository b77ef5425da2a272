// QarvelFeed: feeds one host's QarvelD from a Redis stream and publishes its
// results. Usage: QarvelFeed [--status [--json]] [CONFIGURATION]; without a
// configuration the file next to the executable with the extension ".cnf" is
// read. --status prints the group's state instead of feeding.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemon/config/text_helpers.h"
#include "feeder/feed_status.h"
#include "feeder/feeder_loop.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

constexpr size_t kConfigCap = 64 * 1024;

// The configuration, read as a file someone could have placed: no link, no
// FIFO, at most kConfigCap bytes. A password in it is refused unless only
// the feeder's own user can read the file.
std::optional<FeedSettings> LoadSettings(const std::string& path) {
  std::string text;
  FileFacts facts;
  if (ApiRet rc = ReadPlacedFile(path, kConfigCap, text, facts); rc != NO_ERROR) {
    FeedReport("cannot read the configuration %s (%u)", path.c_str(), rc);
    return std::nullopt;
  }
  std::string problems;
  std::optional<FeedSettings> settings = ReadFeedSettings(text, FolderOf(path), problems);
  if (!settings) {
    FeedReport("the configuration %s is not valid:\n%s", path.c_str(), problems.c_str());
    return std::nullopt;
  }
  if (settings->Password && ((facts.mode & 077) != 0 || facts.owner != DaemonUserId())) {
    FeedReport("the configuration %s holds a Password, so it must belong to this user and be readable by "
               "it alone (chmod 600); its mode is %03o", path.c_str(), facts.mode & 0777);
    return std::nullopt;
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  bool status = false, json = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; ++at) {
    if (std::strcmp(argv[at], "--status") == 0) status = true;
    else if (std::strcmp(argv[at], "--json") == 0 && status) json = true;
    else break;
  }
  if (argc - at > 1 || (at < argc && argv[at][0] == '-')) {
    fprintf(stderr, "usage: QarvelFeed [--status [--json]] [CONFIGURATION]\n");
    return 2;
  }
  const std::string path = at < argc ? argv[at] : ModulePathWithExtension(".cnf");
  std::optional<FeedSettings> settings = LoadSettings(path);
  if (!settings) return 1;
  if (status) {
    std::string out;
    const int code = FeedStatus(*settings, json, out);
    fputs(out.c_str(), code == 0 ? stdout : stderr);
    return code;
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
