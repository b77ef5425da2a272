// Termination signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in the
// calling thread (and so in every thread it starts afterwards) and read on one
// thread; no handler of ours is installed for them. SIGPIPE is ignored.
// SIGCHLD is caught only after WatchChildEnds and stays unblocked, so that
// the children that threads start inherit no mask of it.
// Children get the default mask and dispositions back before exec (see
// processes.h).
#pragma once

#include "platform/os_error.h"

// Call on the main thread before the first thread starts.
void BlockTerminationSignals();

// Waits for one of the blocked termination signals; answers its number, or 0
// when `WakeSignalWaiter` ended the wait. After WatchChildEnds it also
// answers when children have ended (IsChildEndSignal; children that end close
// together may give one answer).
int WaitTerminationSignal();
// Counts every end of a child (SIGCHLD, caught by a handler that only counts
// and leaves every system call it interrupts to go on) for
// WaitTerminationSignal, but for a child that `awaited` (safe in a signal
// handler; none: every child) answers true for: whoever waits for it looks
// after the others. Children get the default action back (see processes.h).
void WatchChildEnds(bool (*awaited)(int pid) = nullptr);
bool IsChildEndSignal(int number);
// True for the signal that asks for the configuration to be read again
// (SIGHUP); the others ask the daemon to stop.
bool IsReloadSignal(int number);
// Makes a pending or future `WaitTerminationSignal` return 0 (used at shut-down).
void WakeSignalWaiter();
