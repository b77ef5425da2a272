// The daemon's life: start-up creates every long-lived object in a fixed
// order, the scheduler loop runs between start-up and shut-down, and shut-down
// takes everything down again in the reverse order. All three run on the main
// thread; the termination signals must already be blocked (BlockTerminationSignals)
// before start-up, so that every thread the daemon starts inherits the mask.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "daemon/config/settings_source.h"
#include "daemon/core/settings_changes.h"
#include "daemon/log/log.h"
#include "platform/semaphores.h"
#include "platform/threads.h"

class DaemonEvents;
class JobQueue;
class HookRunner;
class PipeServer;
class ProcessJobRunner;
class FreeSlotWake;
class JobPathWatcher;

// The daemon's process-wide objects, the one set of them: main owns it, and
// every room below is handed the pieces it works with. Members are made in
// the order of start-up; the four shared semaphores come first and go last,
// in the reverse order of their creation.
struct DaemonObjects {
  DaemonObjects();
  ~DaemonObjects();

  EventSem StopEvent;
  EventSem RescanEvent;
  MutexSem LogMutex;  // the innermost lock: every log line and history append
  MutexSem QueueMutex;  // the queue and every job in it
  std::atomic<int> ExceptionSeen{0};  // 1 once a termination signal came
  // The event log of the daemon, following the Log setting of what
  // `settings` publishes (nothing is logged before the first publication).
  Logger log{LogMutex, std::string()};
  SettingsSource settings{log};

  std::optional<LogEcho> startUpEcho;  // until the daemon is ready
  // The event log and the metrics; before the signal watcher, which tells
  // them of reloads.
  std::unique_ptr<DaemonEvents> events;
  Thread signalWatcher;
  // Takes every change of the settings, and holds the lock of JobPath (a
  // second daemon on the same jobs holds none).
  DaemonSettingsChanger settingsChanger{log, settings};
  // Posted by the folder watcher when files have landed; WakeMux waits for it.
  EventSem arrivalEvent;
  std::unique_ptr<MuxWaitSem> WakeMux;  // over StopEvent, RescanEvent and arrivalEvent
  std::unique_ptr<FreeSlotWake> freeSlotWake;
  std::unique_ptr<ProcessJobRunner> runner;
  // Made before the queue, which runs its hooks; the queue goes first.
  std::unique_ptr<HookRunner> hooks;
  std::unique_ptr<JobQueue> queue;
  std::unique_ptr<PipeServer> pipeServer;
  std::unique_ptr<JobPathWatcher> watcher;  // only with WatchJobPath 1
  Thread mainScheduler;
  Thread controlScheduler;
};

// User values of WakeMux's records.
constexpr unsigned kWakeStop = 1;
constexpr unsigned kWakeRescan = 2;
constexpr unsigned kWakeArrival = 3;

// Exit codes of a daemon run.
constexpr int kExitStopped = 0;
constexpr int kExitInvalid = 128;
constexpr int kExitThreadFailed = 252;
constexpr int kExitArguments = 255;

void StartDaemon(DaemonObjects& objects);
int RunScheduler(DaemonObjects& objects);
void ShutDownDaemon(DaemonObjects& objects);
