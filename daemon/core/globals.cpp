/*
 * Gives the process-wide pointers, flag and version text their one definition; the pointers are
 * null until set.
 */
#include "daemon/core/globals.h"

EventSem* StopEvent = nullptr;
EventSem* RescanEvent = nullptr;
MutexSem* LogMutex = nullptr;
MutexSem* QueueMutex = nullptr;
MuxWaitSem* WakeMux = nullptr;
JobQueue* DaemonQueue = nullptr;
HookRunner* DaemonHooks = nullptr;
std::atomic<int> ExceptionSeen{0};

const char* const kVersionText = "28.07.1999 #2.1.2";
