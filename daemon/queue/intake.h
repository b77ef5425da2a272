// The checks a job file passes before it is queued, beyond what the file
// itself says: whether its name is fit for the log and the terminal, whether
// its owner may name its user (JobOwner) and whether its URL's scheme may be
// fetched (Schemes); and the reports of files that are not taken in because
// of what they are (a link, a FIFO, too large).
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

// The mark of a job file that the service wrote itself (the daemon, its
// feeder, its web page: JobSpec::writeFile gives it at creation). Only the
// file's owner can give it, and the daemon delivers no file with it, so a
// delivered file moved into a job folder never passes for the service's own.
constexpr uint32_t kServiceJobMark = kStickyBit;

// UnsafeName, NotPlaced, NotOwner or SchemeRefused when the job may not be
// queued, else None. `facts` are those of the job file's open descriptor.
JobFault IntakeFault(const JobSpec& jobSpec, const FileFacts& facts, const Settings& settings);
// Says why, for the faults of IntakeFault.
void ReportIntakeFault(JobFault fault, const JobSpec& jobSpec, uint32_t owner);

// Whether the name after the last "/" of `path` holds a control byte.
bool HasControlBytes(const std::string& path);

// Whether the schemes setting lets `url` be fetched. A URL that begins with
// "-" never may: a downloader would read it as an option.
bool SchemeAllowed(const std::string& url, const Text& schemes);

// Reports once why a file someone placed was not read: `rc` and `facts` as
// File::openPlaced or ReadPlacedFile answered them, `cap` the size limit.
void ReportPlacedFileRefused(const std::string& path, ApiRet rc, const FileFacts& facts, size_t cap);
