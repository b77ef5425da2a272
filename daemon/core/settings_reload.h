// Reading the configuration again while the daemon runs (SIGHUP): the file
// is read and checked as at start-up; a valid result is published as a
// script's change of a setting is, an invalid one is reported and the running
// settings stay. A new JobPath is taken only with its instance lock. Runs on
// the signal thread; takes QueueMutex, so it never meets a hook's change of
// a setting halfway.
#pragma once

class InstanceLock;
class JobEvents;

// `events` (none: nobody) hears whether the new configuration was taken.
void ReloadSettings(InstanceLock& instanceLock, JobEvents* events = nullptr);
