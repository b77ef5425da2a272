// Picks up job files the moment they land (WatchJobPath 1). A thread of its
// own watches JobPath and SpecJobPath, notes the name of every job file (a
// name ending in ".job") renamed into JobPath or written and closed there and
// of every file that does so in SpecJobPath, and posts the arrival event; the
// main thread takes the names and runs a scan cycle over just those files,
// so a file is picked up at a cost that does not grow with the queue. A name
// that comes again within a second waits for its second to pass
// (ArrivalPace), so a storm of renames costs a few cycles, not one after
// every rename. When events were lost, too many names wait, or a folder is
// watched anew, the next cycle scans both folders whole instead; such scans
// come at most one a second. The periodic scan every Interval stays: network
// file systems send no events.
//
// A folder that is removed, renamed or replaced (and one that did not exist
// yet) is watched again by its path once it is there, looked at every
// second, followed by a scan; the paths and the setting are read afresh each
// time, so a changed configuration is followed too.
//
// start, stop and take are called by the main thread; stop before the
// arrival event goes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads.h"

class EventSem;

// What landed since the last look: names in JobPath and in SpecJobPath, in
// the order they came, each once; or, with `whole`, a sign to scan both
// folders whole.
struct FolderArrivals {
  std::vector<std::string> jobs;
  std::vector<std::string> special;
  bool whole = false;
};

class SettingsSource;

class JobPathWatcher {
 public:
  // The folders come from `settings`; posts `arrived` when names or a whole
  // scan wait to be taken.
  JobPathWatcher(const SettingsSource& settings, EventSem& arrived);
  ~JobPathWatcher();  // stops
  JobPathWatcher(const JobPathWatcher&) = delete;
  JobPathWatcher& operator=(const JobPathWatcher&) = delete;

  // Sets the watches and starts the thread: a file that lands after this
  // returns is seen. 0, or the error of the watch or of the thread start.
  [[nodiscard]] ApiRet start();
  void stop();
  // Takes what waits. The arrival event is to be reset before the call, so
  // that what lands afterwards posts it again.
  FolderArrivals take();

 private:
  struct Folders;
  void run();
  // Notes what an event means; true when the arrival event is to be posted.
  bool note(FolderArrivals& seen);

  EventSem& arrived_;
  std::mutex lock_;  // guards waiting_
  FolderArrivals waiting_;
  std::unique_ptr<Folders> folders_;
  std::atomic<bool> stopping_{false};
  Thread thread_;
};
