// Jobs that would write one file: two jobs whose downloads end in the same
// place (different URLs with the same local file name, "big.bin?n=1" and
// "big.bin?n=2") run one after the other, never at once. The queue asks
// before it starts a job. Pure; QueueMutex held by the caller.
#pragma once

struct Settings;

#include "daemon/queue/job.h"
#include "daemon/queue/queshed.h"

// True when a job of `active` delivers to a place `job` delivers to too.
bool SharesDestination(const Job& job, const JobList& active, const Settings& settings) REQUIRES(kQueueMutex);
