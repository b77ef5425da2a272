// Who may queue what. A job file's owner is who wrote it; only root and the
// daemon's own account (operator copies, special job conversion, scripts)
// may name another user, unless the site trusts every submitter
// (JobOwner Any). A scheme outside the allowed list could make the
// downloader read local files or talk to local services.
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

JobFault IntakeFault(const JobSpec& jobSpec, uint32_t owner, const Settings& settings) {
  if (!TrustsEveryOwner(settings) && !OwnerMayName(owner, jobSpec.User.value_or(""))) return JobFault::NotOwner;
  if (!SchemeAllowed(jobSpec.URL.value_or(""), settings.Schemes)) return JobFault::SchemeRefused;
  return JobFault::None;
}

void ReportIntakeFault(JobFault fault, const JobSpec& jobSpec, uint32_t owner) {
  const std::string log = CurrentLogFile();
  const std::string path = jobSpec.FileJobName.value_or("");
  if (fault == JobFault::NotOwner) {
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
