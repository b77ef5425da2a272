// Fuzzes the configuration reader with any bytes as the text of the
// configuration file, and the validation that completes what it read.
// Properties: no crash and no read outside the text; a configuration that is
// accepted as valid holds every setting the daemon relies on.
//
// The reader only stores values; the validation creates the directories they
// name. So that a run creates them only inside its scratch folder, path
// separators in the input become "_" and every relative path is taken from a
// folder two levels down the scratch folder (where even ".." stays inside
// it): the configuration's Directory until a line of the input changes it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string gWork;

bool IsDirectory(const Text& path) {
  std::error_code error;
  return path && std::filesystem::is_directory(*path, error);
}

bool HasParentDirectory(const Text& path) {
  if (!path) return false;
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(*path).parent_path(), error);
}

void CheckValid(const Settings& s) {
  fuzz::Check(s.GetExec && s.JobPath && s.Download && s.UserHome && s.Log, "the mandatory settings are set");
  fuzz::Check(IsDirectory(s.JobPath) && IsDirectory(s.Download) && IsDirectory(s.UserHome),
              "the job, download and user directories exist");
  fuzz::Check(HasParentDirectory(s.Log), "the log's directory exists");
#if QARVEL_BINLOG
  fuzz::Check(!s.BinLog || HasParentDirectory(s.BinLog), "the history file's directory exists");
#endif
  fuzz::Check(s.LimitProcess && s.Interval && s.Repeat && s.HoldTime && s.LocalInterval,
              "every number is set");
  fuzz::Check(s.DownloadURL && s.UserHomeURL && s.ConfirmTemplate && s.FormatDirDate && s.HookDir,
              "every default is filled in");
  for (const Text* url : {&s.DownloadURL, &s.UserHomeURL})
    fuzz::Check(url->value().empty() || (url->value().back() != '/' && url->value().back() != '\\'),
                "a URL setting has no trailing separator");
  fuzz::Check(!s.SpecJobPath || !EqualNoCase(*s.SpecJobPath, *s.JobPath), "SpecJobPath differs from JobPath");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz::RunContext();
  fuzz::Scratch& scratch = fuzz::RunScratch();
  gWork = scratch / "a/b";
  std::filesystem::create_directories(gWork);
  std::filesystem::current_path(gWork);
  SetPresetLogFileForTesting(scratch / "preset.log");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A buffer of the input's exact size, so that a read past its end is seen.
  std::vector<char> text(data, data + size);
  for (char& c : text)
    if (c == '/' || c == '\\') c = '_';

  Settings settings;
  settings.Directory = gWork;
  const bool linesOk = ReadSettingsText(fuzz::RunContext().log, settings, std::string_view(text.data(), text.size()));
  ValidateSettings(fuzz::RunContext().log, settings, linesOk);
  if (settings.Valid == 1) CheckValid(settings);

  // Start every input from an empty folder and an empty log.
  std::error_code ignored;
  std::filesystem::remove_all(fuzz::RunScratch() / "a", ignored);
  std::filesystem::create_directories(gWork);
  std::filesystem::current_path(gWork);
  std::filesystem::remove(fuzz::RunScratch() / "preset.log", ignored);
  return 0;
}
