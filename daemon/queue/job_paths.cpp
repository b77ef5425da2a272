// The paths a job's values lead to: its directory, its log, and the names of
// new job files. User and File are path components, so every path here is
// formed only from values that are one safe component each.
#include "daemon/queue/job_paths.h"

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// Clock values repeat after one day.
constexpr uint64_t kHundredthsPerDay = 8640000;
// Rebuilds of a colliding name before its sequence number grows.
constexpr unsigned kRebuildsPerSequence = 11;

std::string Hex(uint64_t value) {
  char buffer[24];
  snprintf(buffer, sizeof buffer, "%lx", static_cast<unsigned long>(value));
  return buffer;
}

}  // namespace

Text FormJobLogPath(const Text& userHome, const Text& user, const Text& file) {
  if (!userHome || !IsSafePathComponent(user) || !IsSafePathComponent(file)) return std::nullopt;
  std::string path = *userHome + "/" + *user + "/log/" + *file;
  if (path.size() > kMaxPath) return std::nullopt;
  return path;
}

Text JobSpec::jobDirectory(const Settings& settings) const {
  std::string directory;
  if (Path == PathMode::None) {
    if (!settings.Download) return std::nullopt;
    directory = *settings.Download;
  } else {
    if (!settings.UserHome || !IsSafePathComponent(User)) return std::nullopt;
    directory = *settings.UserHome + "/" + std::string(*User);
  }
  if (directory.size() > kMaxPath) return std::nullopt;
  return directory;
}

JobFault JobSpec::valueFault() const {
  if (!User || User->empty()) return JobFault::NoUser;
  if (!URL || URL->empty()) return JobFault::NoURL;
  if (!IsSafePathComponent(User)) return JobFault::UnsafeUser;
  // A name longer than a folder can hold could never be written.
  if (!IsSafePathComponent(File) || File->size() > kMaxFileName) return JobFault::UnsafeFile;
  if (SHA256 && !IsSha256Text(*SHA256)) return JobFault::BadChecksum;
  return JobFault::None;
}

JobFault JobSpec::fault(const Settings& settings) const {
  if (JobFault values = valueFault(); values != JobFault::None) return values;
  if (!jobDirectory(settings) || !Log) return JobFault::PathTooLong;
  return JobFault::None;
}

bool IsSha256Text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Text newJobFileName(const Settings& settings, const std::string& user, uint32_t& sequence) {
  return newJobFileName(settings, user, sequence, [] { return HundredthsSinceStart(); });
}

Text newJobFileName(const Settings& settings, const std::string& user, uint32_t& sequence,
                    const std::function<uint64_t()>& clock) {
  if (!settings.JobPath || !IsSafePathComponent(user)) return std::nullopt;
  const std::string prefix = *settings.JobPath + "/" + user + ".";
  unsigned rebuilds = 0;
  for (;;) {
    std::string name = prefix + Hex(clock() % kHundredthsPerDay) + "." + std::to_string(sequence) + ".job";
    if (name.size() > kMaxPath) return std::nullopt;
    if (QueryPathExists(name) != NO_ERROR) return name;
    SleepMs(1);
    // The first number serves the first name and 11 rebuilds, every later
    // number 11 rebuilds.
    if (rebuilds > 0 && rebuilds % kRebuildsPerSequence == 0) ++sequence;
    ++rebuilds;
  }
}

std::string_view JobSpec::id() const {
  if (!FileJobName) return {};
  const std::string_view path = *FileJobName;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
