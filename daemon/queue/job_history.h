// The history record of a job that leaves the queue (builds with the BinLog
// feature): what the job itself tells, filled in just before the record is
// appended to the history file.
#pragma once

#include <cstdint>

#include "common/history/history_record.h"

#include "daemon/queue/job.h"

// Fills User, EndTime, TotalTime (the last run, unless it has been counted
// already), Status (given: completed or deleted) and File from the job.
void fillHistoryFromJob(HistoryRecord& record, const Job& job, uint16_t status) REQUIRES(kQueueMutex);
