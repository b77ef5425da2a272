// The longest a download may run (TimeLimit, seconds; 0: no limit). At every
// pass the queue stops, through its runner's kill of the run (which reaches
// the run's whole process group), each active job whose run began longer
// ago than that; the stopped run counts as failed, so the job is retried and
// held as any failed download is. Called with QueueMutex held.
#pragma once

#include <cstdint>

class Logger;
#include "daemon/queue/job.h"

// True when the job's current run has lasted more than `limitSeconds`
// whole seconds at `now` (never for a limit of 0).
bool RunPastTimeLimit(const Job& job, uint16_t limitSeconds, int64_t now) REQUIRES(kQueueMutex);
// Logs that the job's run is stopped for its time limit, and its URL.
void ReportTimeLimit(Logger& log, const Job& job, uint16_t limitSeconds);
