// Fuzzes the job file reader with any bytes (NUL bytes, long lines and texts
// without line breaks among them). Properties: no crash and no read outside
// the text; a job that may run names only paths inside its own directories;
// a cleanly read job written out and read back says the same (its file name
// may differ: it comes from the URL as written, not from its canonical form).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/queue/job.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string gLog;

// A value the file format carries unchanged: one that a line neither cuts at
// a comment nor trims at its end.
bool CarriedUnchanged(const Text& value) {
  if (!value) return true;
  if (value->empty() || value->find(';') != std::string::npos) return false;
  return static_cast<unsigned char>(value->back()) > 0x20;
}

uintmax_t LogSize() {
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(gLog, error);
  return error ? 0 : size;
}

void CheckRunnablePaths(const JobSpec& jobSpec, const Settings& settings) {
  fuzz::Check(IsSafePathComponent(jobSpec.User) && IsSafePathComponent(jobSpec.File),
              "a runnable job has a user and a file name that are one path component each");
  Text directory = jobSpec.jobDirectory(settings);
  fuzz::Check(directory.has_value(), "a runnable job has a job directory");
  const std::string userDirectory = *settings.UserHome + "/" + std::string(*jobSpec.User);
  fuzz::Check(*directory == (jobSpec.Path == PathMode::None ? *settings.Download : userDirectory),
              "the job directory is Download or the user's own directory");
  fuzz::Check(jobSpec.Log == userDirectory + "/log/" + std::string(*jobSpec.File), "the job's log lies in the user's log folder");
  fuzz::Check(CanonicalUrl(*jobSpec.URL) == jobSpec.URL, "a read job keeps its URL in canonical form");
}

void CheckRoundTrip(const JobSpec& jobSpec, const Settings& settings) {
  if (!jobSpec.User || !jobSpec.URL) return;
  if (!CarriedUnchanged(jobSpec.User) || !CarriedUnchanged(jobSpec.URL) || !CarriedUnchanged(jobSpec.EMail) ||
      !CarriedUnchanged(jobSpec.Desc))
    return;
  const std::string path = fuzz::RunScratch() / "written.job";
  std::filesystem::remove(path);
  fuzz::Check(jobSpec.writeFile(path) == NO_ERROR, "a cleanly read job can be written");
  JobFileProblems problems;
  JobSpec again = JobSpec::readFile(path, settings, problems);
  std::filesystem::remove(path);
  fuzz::Check(again.User == jobSpec.User && again.URL == jobSpec.URL && again.EMail == jobSpec.EMail &&
                  again.Desc == jobSpec.Desc && again.Path == jobSpec.Path && again.Confirm == jobSpec.Confirm &&
                  again.Action == jobSpec.Action,
              "a written job reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Scratch& scratch = fuzz::RunScratch();
  auto settings = std::make_shared<Settings>();
  settings->JobPath = scratch / "jobs";
  settings->Download = scratch / "down";
  settings->UserHome = scratch / "home";
  gLog = scratch / "daemon.log";
  settings->Log = gLog;
  settings->Valid = 1;
  fuzz::RunContext().settings.publish(settings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (LogSize() > (1u << 20)) std::filesystem::resize_file(gLog, 0);
  const uintmax_t logBefore = LogSize();
  const Text text(std::string(reinterpret_cast<const char*>(data), size));
  std::shared_ptr<const Settings> settings = fuzz::RunContext().settings.current();
  JobFileProblems problems;
  const std::string path = fuzz::RunScratch() / "fuzzed.job";
  JobSpec jobSpec = JobSpec::fromText(path, text, *settings, problems);
  ReportJobFileProblems(fuzz::RunContext().log, path, problems);
  const bool clean = problems.lineCount == 0;
  fuzz::Check(clean == (LogSize() == logBefore), "every problem line found is reported");

  if (jobSpec.fault(*settings) == JobFault::None) CheckRunnablePaths(jobSpec, *settings);
  if (clean) CheckRoundTrip(jobSpec, *settings);
  return 0;
}
