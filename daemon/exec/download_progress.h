// How far a job's download has come: the size of the file its downloader
// writes (in the run's staging folder, else the job directory and File),
// measured without following a link,
// since the folder may belong to the job's user. Reads only the job's texts,
// which do not change while the job is queued. Re-entrant.
#pragma once

#include <cstdint>
#include <optional>

#include "daemon/queue/job.h"

// The file's size now; none when there is no regular file (yet).
std::optional<uint64_t> DownloadedBytesNow(const JobSpec& jobSpec);
