// Command templates: the GetExec, EMailSendFile and EMailSendAnswer settings
// turned into the words of one command for one job, and the one-pass macro
// replacement that the confirmation text shares.
//
// A template is split into words first: blanks (spaces and tabs) separate
// words, and a section in double or single quotes keeps its blanks (the quotes
// themselves are removed; an unclosed quote runs to the end). The macros are
// then replaced inside each word, so a value always stays part of one argument
// and no shell ever reads it:
//   %U the URL            %L the downloader log (the job's Log + ".wget.log")
//   %D the job directory  %F the file path (job directory "/" File)
//   %A the confirmation file (UserHome "/" User "/" File ".confirm")
//   %E the e-mail address %N the local file name
//   %C a file that holds the URL as a curl configuration line, %W one that
//      holds it alone on a line (wget --input-file): the downloader's only,
//      so that a password in the URL stays out of the process list
//   %R the download's share of RateLimit in bytes per second (0: no cap)
// An absent URL or e-mail address gives a single space; any other `%`
// sequence stays as written. Each word, and the words joined by single blanks,
// hold at most kMaxCommand characters. Re-entrant; reads the settings snapshot it
// is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/queue/job.h"
#include "platform/os_error.h"

// Longest expanded word or command line: room for the long signed links of
// real downloads, and still one line of the log when a command is reported.
constexpr size_t kMaxCommand = 16000;

// Paths that stand in for the job's own in one command (none: the job's
// own): the downloader is given the files of its staging folder, the
// commands after it the file's final place.
struct MacroPaths {
  Text file;          // %F
  Text directory;     // %D
  Text log;           // %L
  Text confirmation;  // %A
  Text urlConfig;     // %C; none outside a download refuses the command
  Text urlList;       // %W; likewise
  Text rate;          // %R
};

// The words of one command: program first, then its arguments.
using CommandWords = std::vector<std::string>;

// The words joined by single blanks, as a command is shown in the log.
std::string CommandText(const CommandWords& words);

// Splits a template into its words (before any macro is replaced).
CommandWords SplitTemplateWords(std::string_view text);

// One pass over `text`: every `%` followed by one of `letters` is replaced by
// `value(letter)`; inserted text is never searched again and every other `%`
// stays as written. Answers false as soon as `value` answers none.
using MacroValue = std::function<std::optional<std::string>(char letter)>;
bool ReplaceMacros(std::string_view text, std::string_view letters, const MacroValue& value,
                   std::string& out);

// The paths a job's commands and its delivery share; none when the job lacks
// what they are made of (its job file had an error line) or a part is not a
// safe path component.
Text JobFilePath(const JobSpec& jobSpec, const Settings& settings);  // job directory "/" File
Text DownloaderLogPath(const JobSpec& jobSpec);
Text ConfirmationFilePath(const JobSpec& jobSpec, const Settings& settings);

// Expands `tmpl` for the job into `out`. Answers 0, ERROR_FILENAME_EXCED_RANGE
// for a word or command longer than kMaxCommand, or ERROR_INVALID_PARAMETER when
// a macro's path cannot be formed; `out` is then empty. Reports nothing.
[[nodiscard]] ApiRet expandCommandTemplate(std::string_view tmpl, const JobSpec& jobSpec,
                                           const Settings& settings, CommandWords& out,
                                           const MacroPaths* paths = nullptr);

// True when the setting holds a template with at least one word.
bool HasCommandTemplate(const Text& tmpl);
// True when the template holds one of the macros `letters` (as its
// expansion finds them).
bool TemplateUsesMacro(const Text& tmpl, std::string_view letters);

// Expands the template setting `key` for the job and reports a failure into
// `log` with the key's name and the job file.
[[nodiscard]] ApiRet expandSettingTemplate(Logger& log, SettingKey key, const JobSpec& jobSpec,
                                           const Settings& settings, CommandWords& out,
                                           const MacroPaths* paths = nullptr);
