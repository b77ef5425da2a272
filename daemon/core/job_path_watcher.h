// Picks up job files the moment they land (WatchJobPath 1). A thread of its
// own watches JobPath and SpecJobPath and posts RescanEvent when a job file
// (a name ending in ".job") is renamed into JobPath or written and closed
// there, when any file does so in SpecJobPath, and when events were lost;
// the scan cycle that follows is the ordinary one. Posts that come while a
// scan runs are one post, and events ask for at most one scan a second, so
// a burst of files (or a storm of renames) gives a few scans, not one per
// file nor scans back to back. The periodic scan every Interval stays: network file systems send no
// events.
//
// A folder that is removed, renamed or replaced (and one that did not exist
// yet) is watched again by its path once it is there, looked at every
// second, followed by a scan; the paths and the setting are read afresh each
// time, so a changed configuration is followed too.
//
// start and stop are called by the main thread; stop before RescanEvent goes.
#pragma once

#include <atomic>
#include <memory>

#include "platform/threads.h"

class JobPathWatcher {
 public:
  JobPathWatcher();
  ~JobPathWatcher();  // stops
  JobPathWatcher(const JobPathWatcher&) = delete;
  JobPathWatcher& operator=(const JobPathWatcher&) = delete;

  // Sets the watches and starts the thread: a file that lands after this
  // returns is seen. 0, or the error of the watch or of the thread start.
  [[nodiscard]] ApiRet start();
  void stop();

 private:
  struct Folders;
  void run();

  std::unique_ptr<Folders> folders_;
  std::atomic<bool> stopping_{false};
  Thread thread_;
};
