// Who may queue what. A job file's owner is who wrote it; only root and the
// daemon's own account (operator copies, special job conversion, scripts,
// the feeder) may name another user, unless the site trusts every submitter
// (JobOwner Any). The daemon's account also owns what it delivers into the
// users' folders, and a user may move such a file into a job folder: in a
// folder that others may write, a file of the daemon's account counts as
// its own only with the mark its job writers give. A scheme outside the
// allowed list could make the downloader read local files or talk to local
// services.
#include "daemon/queue/intake.h"

#include <string_view>

#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "platform/accounts.h"

namespace {

constexpr uint32_t kMsgNotOwner = 120;
constexpr uint32_t kMsgSchemeRefused = 121;
constexpr uint32_t kMsgTooLarge = 122;
constexpr uint32_t kMsgIsLink = 123;
constexpr uint32_t kMsgNotRegular = 124;
constexpr uint32_t kMsgNotPlaced = 116;
constexpr uint32_t kMsgControlName = 117;

constexpr std::string_view kDefaultSchemes = "http,https,ftp,ftps";

bool OwnerMayName(uint32_t owner, const std::string& user) {
  if (owner == 0 || owner == DaemonUserId()) return true;
  // Login names are told apart by case: "Sub2" is not "sub2".
  std::optional<std::string> name = UserNameOf(owner);
  return name && *name == user;
}

bool TrustsEveryOwner(const Settings& settings) {
  return settings.JobOwner && EqualNoCase(*settings.JobOwner, "Any");
}

// A file of the daemon's own account that it did not write: one without
// the mark, in a folder that someone else may have moved it into.
bool NotPlacedByService(const std::string& path, const FileFacts& facts) {
  if (facts.owner != DaemonUserId() || (facts.mode & kServiceJobMark) != 0) return false;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return OthersMayWriteFolder(folder);
}

std::string OwnerText(uint32_t owner) {
  std::optional<std::string> name = UserNameOf(owner);
  return name ? *name : std::to_string(owner);
}

}  // namespace

bool SchemeAllowed(const std::string& url, const Text& schemes) {
  if (url.empty() || url.front() == '-') return false;
  const std::string_view list = schemes ? std::string_view(*schemes) : kDefaultSchemes;
  if (list == "*") return true;
  Url parsed{std::string_view(url)};
  if (!parsed.scheme || parsed.scheme->empty()) return false;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(at, comma - at);
    if (!item.empty() && EqualNoCase(item, *parsed.scheme)) return true;
    at = comma + 1;
  }
  return false;
}

bool HasControlBytes(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

JobFault IntakeFault(const JobSpec& jobSpec, const FileFacts& facts, const Settings& settings) {
  const std::string path = jobSpec.FileJobName.value_or("");
  if (HasControlBytes(path)) return JobFault::UnsafeName;
  if (!TrustsEveryOwner(settings)) {
    if (NotPlacedByService(path, facts)) return JobFault::NotPlaced;
    if (!OwnerMayName(facts.owner, jobSpec.User.value_or(""))) return JobFault::NotOwner;
  }
  if (!SchemeAllowed(jobSpec.URL.value_or(""), settings.Schemes)) return JobFault::SchemeRefused;
  return JobFault::None;
}

void ReportIntakeFault(JobFault fault, const JobSpec& jobSpec, uint32_t owner) {
  const std::string log = CurrentLogFile();
  const std::string path = jobSpec.FileJobName.value_or("");
  if (fault == JobFault::UnsafeName) {
    WriteLog(log, 0, MessageText(kMsgControlName), LogSafe(path).c_str());
  } else if (fault == JobFault::NotPlaced) {
    WriteLog(log, 0, MessageText(kMsgNotPlaced), LogSafe(path).c_str(), LogSafe(OwnerText(owner)).c_str());
  } else if (fault == JobFault::NotOwner) {
    WriteLog(log, 0, MessageText(kMsgNotOwner), LogSafe(path).c_str(), LogSafe(OwnerText(owner)).c_str(),
             LogSafe(jobSpec.User.value_or("")).c_str());
  } else if (fault == JobFault::SchemeRefused) {
    WriteLog(log, 0, MessageText(kMsgSchemeRefused), LogSafeUrl(jobSpec.URL.value_or("")).c_str());
    WriteLog(log, 0, "%s", LogSafe(path).c_str());
  }
}

void ReportPlacedFileRefused(const std::string& rawPath, ApiRet rc, const FileFacts& facts, size_t cap) {
  const std::string log = CurrentLogFile();
  const std::string path = LogSafe(rawPath);
  if (facts.kind == FileFacts::Kind::kLink) {
    WriteLog(log, 0, MessageText(kMsgIsLink), path.c_str());
  } else if (facts.kind == FileFacts::Kind::kOther) {
    WriteLog(log, 0, MessageText(kMsgNotRegular), path.c_str());
  } else if (rc == ERROR_BUFFER_OVERFLOW) {
    WriteLog(log, rc, MessageText(kMsgTooLarge), path.c_str(), static_cast<unsigned long>(cap));
  } else {
    ReportOsError(log, rc, "%s", path.c_str());
  }
}
