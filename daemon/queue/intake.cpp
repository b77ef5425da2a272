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

bool Privileged(uint32_t uid) { return uid == 0 || uid == DaemonUserId(); }

bool OwnerMayName(const FileOwner& owner, const std::string& user) {
  if (Privileged(owner.uid)) return true;
  // Login names are told apart by case: "Sub2" is not "sub2".
  return owner.name && *owner.name == user;
}

bool TrustsEveryOwner(const Settings& settings) {
  return settings.JobOwner && EqualNoCase(*settings.JobOwner, "Any");
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string OwnerText(const FileOwner& owner) { return owner.name ? *owner.name : std::to_string(owner.uid); }

}  // namespace

FileOwner OwnerLookups::of(const std::string& path, const FileFacts& facts) {
  FileOwner owner;
  owner.uid = facts.owner;
  auto nameOf = [this](uint32_t uid) {
    auto [it, added] = names_.try_emplace(uid);
    if (added) it->second = UserNameOf(uid);
    return it->second;
  };
  if (facts.owner != 0 && facts.owner != daemonUser_) {
    owner.name = nameOf(facts.owner);
  } else if (facts.owner == daemonUser_ && (facts.mode & kServiceJobMark) == 0) {
    // A file of the daemon's own account that it did not write: one without
    // the mark, in a folder that someone else may have moved it into.
    const size_t slash = path.find_last_of('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
    if (!folderKnown_ || folder != folder_) {
      folder_ = std::string(folder);
      folderOpen_ = OthersMayWriteFolder(FolderOf(path));
      folderKnown_ = true;
    }
    owner.notPlaced = folderOpen_;
    if (owner.notPlaced) owner.name = nameOf(facts.owner);  // for the report
  }
  return owner;
}

bool SchemeAllowed(const std::string& url, const Text& schemes) {
  if (url.empty() || url.front() == '-') return false;
  const std::string_view list = schemes ? std::string_view(*schemes) : kDefaultSchemes;
  if (list == "*") return true;
  const std::optional<std::string_view> scheme = Url::schemeOf(url);
  if (!scheme || scheme->empty()) return false;
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(at, comma - at);
    if (!item.empty() && EqualNoCase(item, *scheme)) return true;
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
  OwnerLookups lookups;
  return IntakeFault(jobSpec, lookups.of(jobSpec.FileJobName.value_or(""), facts), settings);
}

JobFault IntakeFault(const JobSpec& jobSpec, const FileOwner& owner, const Settings& settings) {
  const std::string path = jobSpec.FileJobName.value_or("");
  if (HasControlBytes(path)) return JobFault::UnsafeName;
  if (!TrustsEveryOwner(settings)) {
    if (owner.notPlaced) return JobFault::NotPlaced;
    if (!OwnerMayName(owner, jobSpec.User.value_or(""))) return JobFault::NotOwner;
  }
  if (!SchemeAllowed(jobSpec.URL.value_or(""), settings.Schemes)) return JobFault::SchemeRefused;
  return JobFault::None;
}

void ReportIntakeFault(Logger& log, JobFault fault, const JobSpec& jobSpec, const FileOwner& owner) {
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

void ReportPlacedFileRefused(Logger& log, const std::string& rawPath, ApiRet rc, const FileFacts& facts, size_t cap) {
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
