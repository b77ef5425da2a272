// The daemon's life: start-up creates every long-lived object in a fixed
// order, the scheduler loop runs between start-up and shut-down, and shut-down
// takes everything down again in the reverse order. All three run on the main
// thread; the termination signals must already be blocked (BlockTerminationSignals)
// before start-up, so that every thread the daemon starts inherits the mask.
#pragma once

#include <memory>
#include <optional>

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

// The four shared semaphores, owned by main; shut-down destroys them last.
struct DaemonSemaphores {
  EventSem stopEvent;
  EventSem rescanEvent;
  MutexSem logMutex;
  MutexSem queueMutex;
};

// Everything else start-up creates, in the order of creation.
struct DaemonObjects {
  DaemonObjects();
  ~DaemonObjects();

  std::optional<LogEcho> startUpEcho;  // until the daemon is ready
  // The event log and the metrics; before the signal watcher, which tells
  // them of reloads.
  std::unique_ptr<DaemonEvents> events;
  Thread signalWatcher;
  // Takes every change of the settings, and holds the lock of JobPath (a
  // second daemon on the same jobs holds none).
  DaemonSettingsChanger settingsChanger;
  // Posted by the folder watcher when files have landed; WakeMux waits for it.
  std::unique_ptr<EventSem> arrivalEvent;
  std::unique_ptr<MuxWaitSem> wakeMux;
  std::unique_ptr<FreeSlotWake> freeSlotWake;
  std::unique_ptr<ProcessJobRunner> runner;
  std::unique_ptr<JobQueue> queue;
  std::unique_ptr<HookRunner> hooks;
  std::unique_ptr<PipeServer> pipeServer;
  std::unique_ptr<JobPathWatcher> watcher;  // only with WatchJobPath 1
  Thread mainScheduler;
  Thread controlScheduler;
};

// Exit codes of a daemon run.
constexpr int kExitStopped = 0;
constexpr int kExitInvalid = 128;
constexpr int kExitThreadFailed = 252;
constexpr int kExitArguments = 255;

void StartDaemon(DaemonSemaphores& semaphores, DaemonObjects& objects);
int RunScheduler(DaemonObjects& objects);
void ShutDownDaemon(DaemonSemaphores& semaphores, DaemonObjects& objects);
