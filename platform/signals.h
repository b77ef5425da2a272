// Termination signals. SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in the
// calling thread (and so in every thread it starts afterwards) and read on one
// thread; no handler of ours is installed for them. SIGPIPE is ignored.
// Children get the default mask and dispositions back before exec (see
// processes.h).
#pragma once

#include "platform/os_error.h"

// Call on the main thread before the first thread starts.
void BlockTerminationSignals();

// Waits for one of the blocked termination signals; answers its number, or 0
// when `WakeSignalWaiter` ended the wait.
int WaitTerminationSignal();
// True for the signal that asks for the configuration to be read again
// (SIGHUP); the others ask the daemon to stop.
bool IsReloadSignal(int number);
// Makes a pending or future `WaitTerminationSignal` return 0 (used at shut-down).
void WakeSignalWaiter();
