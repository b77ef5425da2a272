#include "daemon/core/job_path_watcher.h"

#include <string>
#include <string_view>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/core/globals.h"
#include "platform/clock.h"
#include "platform/folder_watch.h"
#include "platform/semaphores.h"

namespace {

// How often folders without a working watch are looked for again.
constexpr int32_t kCheckMs = 1000;
// The shortest time between two scans that events ask for. The first file of
// a quiet while is scanned at once; a storm of events (someone renaming
// files to and fro beside thousands of files that are read or looked at at
// every scan) costs at most one scan a second, not scans back to back.
constexpr uint64_t kMinScanGapMs = 1000;

constexpr std::string_view kJobSuffix = ".job";

// Names the scan would hand on: no hidden files (a job file being written
// beside its final name, say), and in JobPath only job files, so that
// renaming a duplicate to ".double" wakes nothing.
bool Scanned(std::string_view name, bool jobFilesOnly) {
  if (name.empty() || name[0] == '.') return false;
  if (!jobFilesOnly) return true;
  return name.size() > kJobSuffix.size() &&
         EqualNoCase(name.substr(name.size() - kJobSuffix.size()), kJobSuffix);
}

}  // namespace

// The two folders and their watches; only the watcher's thread touches them
// once it runs.
struct JobPathWatcher::Folders {
  struct Watched {
    std::string path;  // empty: not watched
    FolderId id;
    int watch = -1;
  };

  FolderWatch watch;
  Watched jobs, special;
  uint64_t checkedAt = 0;

  // Watches each folder at its configured path unless that is what is
  // watched already; true when a watch was (re)set, after which files may
  // have landed unseen.
  bool refresh() {
    checkedAt = MonotonicMs();
    auto settings = CurrentSettings();
    const bool on = settings && settings->WatchJobPath != 0;
    bool set = update(jobs, on && settings->JobPath ? *settings->JobPath : std::string());
    set = update(special, on && settings->SpecJobPath ? *settings->SpecJobPath : std::string()) || set;
    return set;
  }

  bool update(Watched& folder, const std::string& path) {
    FolderId id;
    const bool there = !path.empty() && QueryFolderId(path, id) == NO_ERROR;
    if (folder.watch >= 0 && there && folder.path == path && folder.id == id) return false;
    drop(folder);
    if (!there || watch.add(path, folder.watch) != NO_ERROR) return false;
    folder.path = path;
    folder.id = id;
    return true;
  }

  void drop(Watched& folder) {
    watch.remove(folder.watch);
    folder = Watched{};
  }

  // What an event means: true when a scan should follow.
  bool handle(const FolderWatch::Event& event) {
    switch (event.kind) {
      case FolderWatch::EventKind::kOverflow:
        return true;
      case FolderWatch::EventKind::kGone:
        // Watched again by its path at the next look.
        for (Watched* folder : {&jobs, &special}) {
          if (folder->watch == event.watch) drop(*folder);
        }
        checkedAt = 0;
        return false;
      case FolderWatch::EventKind::kArrived:
        if (event.watch == jobs.watch) return Scanned(event.name, true);
        return event.watch == special.watch && Scanned(event.name, false);
    }
    return false;
  }
};

JobPathWatcher::JobPathWatcher() : folders_(std::make_unique<Folders>()) {}

JobPathWatcher::~JobPathWatcher() { stop(); }

ApiRet JobPathWatcher::start() {
  if (folders_->watch.rc != NO_ERROR) return folders_->watch.rc;
  (void)folders_->refresh();
  return thread_.start([this] { run(); });
}

void JobPathWatcher::stop() {
  stopping_ = true;
  folders_->watch.interrupt();
  thread_.join();
}

void JobPathWatcher::run() {
  uint64_t postedAt = 0;
  bool pending = false;  // a scan is asked for and waits for its gap
  while (!stopping_) {
    const uint64_t sincePost = MonotonicMs() - postedAt;
    const int32_t waitMs =
        pending && sincePost < kMinScanGapMs ? static_cast<int32_t>(kMinScanGapMs - sincePost) : kCheckMs;
    bool scan = false;
    const ApiRet rc = folders_->watch.wait(waitMs, [&](const FolderWatch::Event& event) {
      scan = folders_->handle(event) || scan;
    });
    if (stopping_) return;
    if (rc != NO_ERROR && rc != ERROR_TIMEOUT) SleepMs(kCheckMs);  // never spin on a broken watch
    if (MonotonicMs() - folders_->checkedAt >= static_cast<uint64_t>(kCheckMs)) {
      scan = folders_->refresh() || scan;
    }
    pending = pending || scan;
    if (pending && MonotonicMs() - postedAt >= kMinScanGapMs) {
      (void)RescanEvent->Post();
      postedAt = MonotonicMs();
      pending = false;
    }
  }
}
