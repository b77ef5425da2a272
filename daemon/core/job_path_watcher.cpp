#include "daemon/core/job_path_watcher.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "daemon/config/settings.h"
#include "daemon/config/settings_source.h"
#include "daemon/config/text_helpers.h"
#include "daemon/core/arrival_pace.h"
#include "platform/clock.h"
#include "platform/folder_watch.h"
#include "platform/semaphores.h"

namespace {

// How often folders without a working watch are looked for again.
constexpr int32_t kCheckMs = 1000;
// The shortest time between two whole scans that events ask for (lost
// events, a folder watched anew), and between two looks at one name. The
// first of a quiet while comes at once; a storm of them costs at most one
// whole scan, and one look at each name, a second, not scans back to back
// over thousands of files nor a cycle after every rename.
constexpr uint64_t kMinScanGapMs = 1000;
// Names that wait beyond this many (the main thread held up by a long hook
// while files keep coming) give way to one whole scan.
constexpr size_t kMaxWaitingNames = 65536;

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
  explicit Folders(const SettingsSource& source) : source(source) {}

  const SettingsSource& source;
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
    auto settings = source.current();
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

  // Notes an arrived name in `seen`; true when a whole scan should follow.
  bool handle(const FolderWatch::Event& event, FolderArrivals& seen) {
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
        if (event.watch == jobs.watch && Scanned(event.name, true)) seen.jobs.emplace_back(event.name);
        if (event.watch == special.watch && Scanned(event.name, false)) seen.special.emplace_back(event.name);
        return false;
    }
    return false;
  }
};

JobPathWatcher::JobPathWatcher(const SettingsSource& settings, EventSem& arrived)
    : arrived_(arrived), folders_(std::make_unique<Folders>(settings)) {}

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

FolderArrivals JobPathWatcher::take() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(waiting_, FolderArrivals{});
}

bool JobPathWatcher::note(FolderArrivals& seen) {
  if (!seen.whole && seen.jobs.empty() && seen.special.empty()) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (!waiting_.whole) {
    for (std::string& name : seen.jobs) waiting_.jobs.push_back(std::move(name));
    for (std::string& name : seen.special) waiting_.special.push_back(std::move(name));
    seen.whole = seen.whole || waiting_.jobs.size() + waiting_.special.size() > kMaxWaitingNames;
  }
  if (seen.whole) waiting_ = FolderArrivals{{}, {}, true};  // the whole scan sees every name
  return true;
}

void JobPathWatcher::run() {
  uint64_t wholeAt = 0;  // when the last whole scan was asked for
  bool pending = false;  // a whole scan is asked for and waits for its gap
  ArrivalPace pace(kMinScanGapMs);
  while (!stopping_) {
    const uint64_t now = MonotonicMs();
    uint64_t wakeAt = now + kCheckMs;
    if (pending) wakeAt = std::min(wakeAt, wholeAt + kMinScanGapMs);
    if (pace.dueAt() != 0) wakeAt = std::min(wakeAt, pace.dueAt());
    const int32_t waitMs = static_cast<int32_t>(wakeAt > now ? wakeAt - now : 0);
    FolderArrivals seen;
    bool whole = false;
    const ApiRet rc = folders_->watch.wait(waitMs, [&](const FolderWatch::Event& event) {
      whole = folders_->handle(event, seen) || whole;
    });
    if (stopping_) return;
    if (rc != NO_ERROR && rc != ERROR_TIMEOUT) SleepMs(kCheckMs);  // never spin on a broken watch
    if (MonotonicMs() - folders_->checkedAt >= static_cast<uint64_t>(kCheckMs)) {
      whole = folders_->refresh() || whole;
    }
    pace.pace(seen, MonotonicMs());
    pending = pending || whole;
    if (pending && MonotonicMs() - wholeAt >= kMinScanGapMs) {
      seen.whole = true;
      wholeAt = MonotonicMs();
      pending = false;
    }
    if (note(seen)) (void)arrived_.Post();
  }
}
