/*
 * Checks the fields of a stream entry, turns them into a job, and puts that into the job folder
 * under a name made from the entry id. JobFromEntry() answers a reason for refusal or nothing, and
 * only in the second case is its jobSpec fit for WriteJobFile(). JobFileName() and EntryIdOfJob()
 * are inverses built on the same prefix and suffix, so changing either constant leaves files
 * already in place unrecognised. No state is kept between calls.
 */
#include "feeder/job_writer.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/queue/intake.h"
#include "platform/files.h"

namespace {

constexpr std::string_view kPrefix = "feed.";
constexpr std::string_view kSuffix = ".job";

// A stream entry id: two decimal numbers joined by "-".
bool IsEntryId(std::string_view id) {
  // Takes "1-0"; refuses "-1", "1-" and "1-0-2", whose second dash is not a digit.
  const size_t dash = id.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == id.size()) return false;
  for (size_t i = 0; i < id.size(); ++i)
    if (i != dash && (id[i] < '0' || id[i] > '9')) return false;
  return true;
}

// 64 random bits in hexadecimal.
std::string RandomPart() {
  std::random_device random;
  const uint64_t bits = (static_cast<uint64_t>(random()) << 32) | random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A job file line cannot carry a line break (it would start another key), a
// ";" (it starts a comment) or another control byte.
bool FitsJobLine(std::string_view v) {
  // The bytes must be unsigned: as signed chars, those of UTF-8 text would be negative and fail
  // the test against 0x20.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  return true;
}

// An option value by its enumeration's name; none for a name the table lacks.
template <typename Enum>
std::optional<Enum> Option(const Text& value, Enum (*byName)(std::string_view), const char* (*name)(Enum)) {
  // An absent value gives the enumeration's zero value. For a given one, byName answers something
  // even for an unknown name, so the result is turned back into its name and compared.
  if (!value) return Enum{};
  Enum e = byName(*value);
  if (!EqualNoCase(*value, name(e))) return std::nullopt;
  return e;
}

std::optional<std::string> CheckUrl(const std::string& text, const std::optional<std::string>& schemes) {
  // The text is not empty here, because JobFromEntry() treats an empty value as absent.
  if (text.front() == '-') return "the URL begins with '-'";
  // The daemon's own intake rule, so that the feeder refuses what it would.
  if (!SchemeAllowed(text, schemes)) return "the URL's scheme is not allowed: " + Url(text).scheme.value_or("none");
  std::string fileName;
  std::optional<std::string> canonical = CanonicalUrl(text, fileName);
  if (!canonical || canonical->front() == '-') return "the URL cannot be read";
  if (!IsSafePathComponent(fileName)) return "the URL gives no safe file name";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> JobFromEntry(const Fields& fields, const std::optional<std::string>& schemes,
                                        JobSpec& jobSpec) {
  jobSpec = JobSpec{};
  Text path, confirm, action;
  struct Slot {
    const char* name;
    Text* field;
  } slots[] = {{"user", &jobSpec.User},   {"url", &jobSpec.URL},       {"path", &path},
               {"email", &jobSpec.EMail}, {"confirm", &confirm},       {"action", &action},
               {"desc", &jobSpec.Desc}};
  for (const auto& [name, value] : fields) {
    for (Slot& slot : slots) {
      // Names match in any case and unknown ones are ignored. Of a repeated field the last value
      // wins, even an empty one, which clears the field; an unfit value refuses the entry at once.
      if (!EqualNoCase(name, slot.name)) continue;
      std::string_view v = Trimmed(value);
      if (!FitsJobLine(v)) return "the field " + std::string(slot.name) + " holds a control byte or ';'";
      *slot.field = v.empty() ? Text() : Text(std::string(v));
    }
  }
  if (!jobSpec.User) return "no user";
  if (!jobSpec.URL) return "no URL";
  if (!IsSafePathComponent(jobSpec.User)) return "the user is not one safe path component";
  if (auto reason = CheckUrl(*jobSpec.URL, schemes)) return reason;
  auto pathMode = Option(path, PathModeByName, PathModeName);
  auto confirmMode = Option(confirm, ConfirmModeByName, ConfirmModeName);
  auto jobAction = Option(action, JobActionByName, JobActionName);
  if (!pathMode) return "unknown path: " + *path;
  if (!confirmMode) return "unknown confirm: " + *confirm;
  if (!jobAction) return "unknown action: " + *action;
  jobSpec.Path = *pathMode;
  jobSpec.Confirm = *confirmMode;
  jobSpec.Action = *jobAction;
  return std::nullopt;
}

std::string JobFileName(std::string_view entryId) {
  return std::string(kPrefix) + std::string(entryId) + std::string(kSuffix);
}

std::optional<std::string> EntryIdOfJob(std::string_view jobName) {
  // The length test also refuses "feed.job", where prefix and suffix share the dot. For
  // "feed.1-0.job", 12 characters long, the id is the 3 characters from position 5.
  if (jobName.size() <= kPrefix.size() + kSuffix.size() || jobName.substr(0, kPrefix.size()) != kPrefix ||
      jobName.substr(jobName.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  std::string_view id = jobName.substr(kPrefix.size(), jobName.size() - kPrefix.size() - kSuffix.size());
  if (!IsEntryId(id)) return std::nullopt;
  return std::string(id);
}

// Only kFailed comes with an rc other than NO_ERROR. The job folder itself is not flushed here;
// the caller does that once per batch.
JobWrite WriteJobFile(const std::string& jobPath, const std::string& entryId, const JobSpec& jobSpec,
                      bool deliveredBefore, ApiRet& rc) {
  rc = NO_ERROR;
  // The id becomes part of a path; digits and one dash cannot lead out of the job folder.
  if (!IsEntryId(entryId)) {
    rc = ERROR_INVALID_PARAMETER;
    return JobWrite::kFailed;
  }
  const std::string final = jobPath + "/" + JobFileName(entryId);
  // A file in place is this feeder's earlier work only if the entry was delivered to it before;
  // otherwise the name belongs to someone else's file.
  const JobWrite inPlace = deliveredBefore ? JobWrite::kAlreadyThere : JobWrite::kNameTaken;
  if (QueryPathExists(final) == NO_ERROR) return inPlace;
  // The daemon lists no hidden file, so a half-written one is never read.
  const std::string hidden = jobPath + "/.feed." + entryId + "." + RandomPart() + ".tmp";
  // Flushed through the descriptor that wrote it: a path opened again could
  // be a submitter's file by then.
  rc = jobSpec.writeFile(hidden, /*durable=*/true);
  // The move makes the finished file appear under its final name in one step.
  if (rc == NO_ERROR) rc = MoveFile(hidden, final);
  if (rc == NO_ERROR) return JobWrite::kWritten;
  (void)DeleteFile(hidden);
  // A file can take the final name between the check above and the move; the answer is then the
  // same as if it had been found at first.
  if (rc == ERROR_ACCESS_DENIED && QueryPathExists(final) == NO_ERROR) {
    rc = NO_ERROR;
    return inPlace;
  }
  return JobWrite::kFailed;
}
