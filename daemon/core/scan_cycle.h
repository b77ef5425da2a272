// One scan cycle of the main thread: the special job files of SpecJobPath
// converted into job files, then the job files of JobPath taken into the
// queue, between the HookOnBeforeScanJob and HookOnAfterScanJob hooks. A
// whole cycle lists both folders; a cycle of arrivals looks only at the
// files the folder watcher saw land (and the job files its conversions
// wrote), so picking up a file costs the same for a queue of any length.
//
// Files are read, parsed and converted without QueueMutex. The lock is held
// for each hook (scripts use the queue under their caller's lock) and for
// each batch of job files taken in (JobFileIntake), so control requests and
// finished runs get in between. Main thread.
#pragma once

#include "daemon/core/skipped_links.h"
#include "daemon/log/repeated_errors.h"
#include "daemon/queue/url_list.h"

struct DaemonObjects;
struct FolderArrivals;
class Logger;

// What scan cycles remember from one to the next.
struct ScanMemory {
  explicit ScanMemory(Logger& log) : links(log), special(log), folders(log) {}

  SkippedLinks links;
  SpecialJobReader special;
  RepeatedErrors folders;  // folders that cannot be searched
};

// A whole cycle, or with `arrivals` one over the files named there; true
// when it queued a job.
bool ScanCycle(DaemonObjects& objects, ScanMemory& memory, const FolderArrivals* arrivals = nullptr);
