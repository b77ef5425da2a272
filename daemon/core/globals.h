// The daemon's global objects: the four shared semaphores, the wake-up wait
// over the two events, the queue and hook runner instances, the flag set by a
// termination signal, and the version text. Start-up creates them on the main
// thread before any other thread exists and shut-down destroys them after the
// worker threads are gone; in between every thread reads the pointers. The
// settings instance lives in daemon/config/settings.h.
#pragma once

#include <atomic>

class EventSem;
class MutexSem;
class MuxWaitSem;
class JobQueue;
class HookRunner;

extern EventSem* StopEvent;
extern EventSem* RescanEvent;
extern MutexSem* LogMutex;
extern MutexSem* QueueMutex;
extern MuxWaitSem* WakeMux;
extern JobQueue* DaemonQueue;    // null before start-up and after shut-down
extern HookRunner* DaemonHooks;  // null: hooks run nothing
extern std::atomic<int> ExceptionSeen;

// The daemon's version, shown in the banner, to REXX scripts and on the pipe.
extern const char* const kVersionText;

// User values of WakeMux's records: StopEvent, RescanEvent and the folder
// watcher's arrival event.
constexpr unsigned kWakeStop = 1;
constexpr unsigned kWakeRescan = 2;
constexpr unsigned kWakeArrival = 3;
