#include "daemon/queue/job_request.h"

#include <cstdio>
#include <random>

#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/queue/intake.h"
#include "platform/files.h"

namespace {

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A job file line cannot carry a line break (it would start another key), a
// ";" (it starts a comment) or another control byte.
bool FitsJobLine(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  return true;
}

// An option value by its enumeration's name; none for a name the table lacks.
template <typename Enum>
std::optional<Enum> Option(const JobText& value, Enum (*byName)(std::string_view), const char* (*name)(Enum)) {
  if (!value) return Enum{};
  Enum e = byName(*value);
  if (!EqualNoCase(*value, name(e))) return std::nullopt;
  return e;
}

// The job file is checked as the daemon will read it: its size against the
// daemon's cap, then its text through the daemon's own reader and its own
// tests of the values, and the URL against the daemon's scheme rule.
std::optional<std::string> CheckAsTheDaemonReads(const JobSpec& jobSpec, const std::optional<std::string>& schemes,
                                                 JobRefusal& kind) {
  const std::string text = jobSpec.fileText();
  if (text.size() > kMaxJobFileBytes) {
    kind = JobRefusal::kTooLarge;
    return "the job file would hold " + std::to_string(text.size()) + " bytes, more than the daemon reads (" +
           std::to_string(kMaxJobFileBytes) + ")";
  }
  // Only the values are judged here: what depends on the daemon's folders
  // needs no settings, and a line the reader refuses cannot come from fields.
  JobFileProblems problems;
  const JobSpec read = JobSpec::fromText("request.job", text, Settings{}, problems);
  const JobFault fault = read.valueFault();
  if (fault == JobFault::NoUser) return "no user";
  if (fault == JobFault::NoURL) return "no URL";
  if (fault == JobFault::UnsafeUser) return "the user is not one safe path component";
  const std::string url(*jobSpec.URL);
  if (url.front() == '-') return "the URL begins with '-'";
  if (!SchemeAllowed(url, schemes)) return "the URL's scheme is not allowed: " + Url(url).scheme.value_or("none");
  // A URL the daemon cannot read gives no file name at all.
  if (fault == JobFault::UnsafeFile || read.URL->front() == '-') return "the URL gives no safe file name";
  if (fault == JobFault::BadChecksum) return "the SHA256 is not 64 hexadecimal digits";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> JobFromFields(const JobFields& fields, const std::optional<std::string>& schemes,
                                         JobSpec& jobSpec, JobRefusal* kind) {
  JobRefusal ignored = JobRefusal::kInvalid;
  if (!kind) kind = &ignored;
  *kind = JobRefusal::kInvalid;
  jobSpec = JobSpec{};
  JobText path, confirm, action;
  struct Slot {
    const char* name;
    JobText* field;
  } slots[] = {{"user", &jobSpec.User},   {"url", &jobSpec.URL},       {"path", &path},
               {"email", &jobSpec.EMail}, {"confirm", &confirm},       {"action", &action},
               {"desc", &jobSpec.Desc},   {"sha256", &jobSpec.SHA256}};
  for (const auto& [name, value] : fields) {
    for (Slot& slot : slots) {
      if (!EqualNoCase(name, slot.name)) continue;
      std::string_view v = Trimmed(value);
      if (!FitsJobLine(v)) return "the field " + std::string(slot.name) + " holds a control byte or ';'";
      *slot.field = v.empty() ? JobText() : JobText(v);
    }
  }
  auto pathMode = Option(path, PathModeByName, PathModeName);
  auto confirmMode = Option(confirm, ConfirmModeByName, ConfirmModeName);
  auto jobAction = Option(action, JobActionByName, JobActionName);
  if (!pathMode) return "unknown path: " + std::string(*path);
  if (!confirmMode) return "unknown confirm: " + std::string(*confirm);
  if (!jobAction) return "unknown action: " + std::string(*action);
  jobSpec.Path = *pathMode;
  jobSpec.Confirm = *confirmMode;
  jobSpec.Action = *jobAction;
  return CheckAsTheDaemonReads(jobSpec, schemes, *kind);
}

std::string RandomHex64() {
  std::random_device random;
  const uint64_t bits = (static_cast<uint64_t>(random()) << 32) | random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

JobPlacement PlaceJobFile(const std::string& jobPath, const std::string& name, const JobSpec& jobSpec,
                          ApiRet& rc) {
  rc = NO_ERROR;
  const std::string final = jobPath + "/" + name;
  if (QueryPathExists(final) == NO_ERROR) return JobPlacement::kNameTaken;
  const std::string hidden = jobPath + "/." + name + "." + RandomHex64() + ".tmp";
  // Flushed through the descriptor that wrote it: a path opened again could
  // be a submitter's file by then.
  rc = jobSpec.writeFile(hidden, /*durable=*/true);
  if (rc == NO_ERROR) rc = MoveFile(hidden, final);
  if (rc == NO_ERROR) return JobPlacement::kWritten;
  (void)DeleteFile(hidden);
  if (rc == ERROR_ACCESS_DENIED && QueryPathExists(final) == NO_ERROR) {
    rc = NO_ERROR;
    return JobPlacement::kNameTaken;
  }
  return JobPlacement::kFailed;
}
