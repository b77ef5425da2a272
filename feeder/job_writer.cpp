/*
 * Checks a stream entry's fields, places the resulting job in the folder, and turns entry ids into
 * file names and back. JobFromEntry() has to accept an entry first, as it fills the JobSpec that
 * WriteJobFile() places under JobFileName(). WriteJobFile() and EntryIdOfJob() share one test of
 * the id, so a name written here leads back to its entry.
 */
#include "feeder/job_writer.h"

#include "daemon/queue/job_request.h"
#include "platform/files.h"

namespace {

constexpr std::string_view kPrefix = "feed.";
constexpr std::string_view kSuffix = ".job";

// A stream entry id: two decimal numbers joined by "-".
bool IsEntryId(std::string_view id) {
  const size_t dash = id.find('-');
  // An id such as 1-2-3 fails in the loop, as its second dash is no digit. A slash fails there
  // too, which keeps an id from naming another folder.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == id.size()) return false;
  for (size_t i = 0; i < id.size(); ++i)
    if (i != dash && (id[i] < '0' || id[i] > '9')) return false;
  return true;
}

}  // namespace

std::optional<Refusal> JobFromEntry(const Fields& fields, const std::optional<std::string>& schemes,
                                    JobSpec& jobSpec) {
  JobRefusal kind = JobRefusal::kInvalid;
  std::optional<std::string> reason = JobFromFields(fields, schemes, jobSpec, &kind);
  if (!reason) return std::nullopt;
  return Refusal{kind == JobRefusal::kTooLarge ? DeadReason::kTooLarge : DeadReason::kInvalid, std::move(*reason)};
}

ApiRet ProbeJobFolder(const std::string& jobPath) {
  const std::string probe = jobPath + "/.feed.probe." + RandomHex64() + ".tmp";
  ::File file;
  ApiRet rc = file.open(probe, OpenAction::kCreateNew, OpenAccess::kWrite);
  if (rc != NO_ERROR) return rc;
  rc = file.write("probe\n", 6);
  // Flushed so that an error the system might report only later, such as a full disk, shows now.
  if (rc == NO_ERROR) rc = file.sync();
  file.close();
  (void)DeleteFile(probe);
  return rc;
}

std::string JobFileName(std::string_view entryId) {
  return std::string(kPrefix) + std::string(entryId) + std::string(kSuffix);
}

std::optional<std::string> EntryIdOfJob(std::string_view jobName) {
  // The name feed.job matches both prefix and suffix, which overlap in it. At 8 characters it
  // fails the length test (5 + 4 = 9), without which the subtraction below would wrap around.
  if (jobName.size() <= kPrefix.size() + kSuffix.size() || jobName.substr(0, kPrefix.size()) != kPrefix ||
      jobName.substr(jobName.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  std::string_view id = jobName.substr(kPrefix.size(), jobName.size() - kPrefix.size() - kSuffix.size());
  if (!IsEntryId(id)) return std::nullopt;
  return std::string(id);
}

JobWrite WriteJobFile(const std::string& jobPath, const std::string& entryId, const JobSpec& jobSpec,
                      bool deliveredBefore, ApiRet& rc) {
  rc = NO_ERROR;
  if (!IsEntryId(entryId)) {
    rc = ERROR_INVALID_PARAMETER;
    return JobWrite::kFailed;
  }
  const JobWrite inPlace = deliveredBefore ? JobWrite::kAlreadyThere : JobWrite::kNameTaken;
  switch (PlaceJobFile(jobPath, JobFileName(entryId), jobSpec, rc)) {
    case JobPlacement::kWritten:
      return JobWrite::kWritten;
    case JobPlacement::kNameTaken:
      return inPlace;
    case JobPlacement::kFailed:
      break;
  }
  return JobWrite::kFailed;
}
