// The checks a job file passes before it is queued, beyond what the file
// itself says: whether its owner may name its user (JobOwner) and whether its
// URL's scheme may be fetched (Schemes); and the reports of files that are
// not taken in because of what they are (a link, a FIFO, too large).
//
// Pure functions of the settings and the file's facts; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/queue/job.h"
#include "platform/files.h"

// The largest job file the daemon reads.
constexpr size_t kMaxJobFileBytes = 64 * 1024;

// NotOwner or SchemeRefused when the job may not be queued, else None.
// `owner` is the user id of the job file (from its open descriptor).
JobFault IntakeFault(const JobSpec& jobSpec, uint32_t owner, const Settings& settings);
// Says why, for the two faults of IntakeFault.
void ReportIntakeFault(JobFault fault, const JobSpec& jobSpec, uint32_t owner);

// Whether the schemes setting lets `url` be fetched. A URL that begins with
// "-" never may: a downloader would read it as an option.
bool SchemeAllowed(const std::string& url, const Text& schemes);

// Reports once why a file someone placed was not read: `rc` and `facts` as
// File::openPlaced or ReadPlacedFile answered them, `cap` the size limit.
void ReportPlacedFileRefused(const std::string& path, ApiRet rc, const FileFacts& facts, size_t cap);
