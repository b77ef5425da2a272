// The lines of the event log: one JSON object per line, UTF-8, every one with
// "time" (ISO 8601 UTC with milliseconds) and "event"; a job's events also
// with "job" (its job file's name), "user" and "url" (passwords as "***").
//
//   {"time":"2026-12-25T23:59:59.123Z","event":"started","job":"a.job",
//    "user":"alice","url":"http://h/a.zip","pid":4242}
//
// Each function answers a writer with the object still open, for the event's
// own fields; the caller closes it. Re-entrant.
#pragma once

#include <cstdint>

#include "common/json/json_writer.h"

#include "daemon/queue/job.h"

JsonWriter DaemonEventLine(int64_t timeMs, const char* event);
JsonWriter JobEventLine(int64_t timeMs, const char* event, const Job& job);
// The facts of a job that leaves the queue for good: "status" (1 when its
// last run succeeded, else 2), "exit", "bytes", "begin", "end" (null before
// a run has ended) and "count".
void AddFinishedFields(JsonWriter& line, const Job& job, bool succeeded) REQUIRES(kQueueMutex);
