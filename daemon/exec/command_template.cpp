/*
 * Turns a command template from the settings into the words of a command and forms the job's paths
 * that its macros stand for. The template is split into words first and the macros are replaced
 * inside each word afterwards, so a value with blanks or quotes cannot add arguments. The macro
 * table ties each letter to a function; when one yields none, the whole command is refused. The
 * queries about templates use the same splitting and replacing, and so agree with the expansion on
 * what is blank and what is a macro.
 */
#include "daemon/exec/command_template.h"

#include "daemon/config/text_helpers.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "platform/files.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct CommandContext {
  const JobSpec& jobSpec;
  const Settings& settings;
  const MacroPaths* paths;
};

// The stand-in of `field` when one is given, else the job's own path.
Text Path(const CommandContext& ctx, Text MacroPaths::*field, Text (*own)(const CommandContext&)) {
  if (ctx.paths && ctx.paths->*field) return ctx.paths->*field;
  return own(ctx);
}

// The command macros; a value of none means the macro cannot be formed for
// this job, which refuses the whole command.
struct CommandMacro {
  char letter;
  Text (*value)(const CommandContext& ctx);
};

// An absent value becomes a single blank instead of refusing the command, so "%E" without an
// address still yields an argument and those after it keep their places.
Text OrBlank(const Text& value) { return value ? *value : std::string(" "); }

Text JobDirectoryForward(const CommandContext& ctx) {
  Text dir = ctx.jobSpec.jobDirectory(ctx.settings);
  if (dir) SlashesForward(*dir);
  return dir;
}

Text OwnLog(const CommandContext& c) { return DownloaderLogPath(c.jobSpec); }
Text OwnFile(const CommandContext& c) { return JobFilePath(c.jobSpec, c.settings); }
Text OwnConfirmation(const CommandContext& c) { return ConfirmationFilePath(c.jobSpec, c.settings); }

const CommandMacro kCommandMacros[] = {
    {'U', [](const CommandContext& c) { return OrBlank(c.jobSpec.URL); }},
    {'L', [](const CommandContext& c) { return Path(c, &MacroPaths::log, OwnLog); }},
    {'D', [](const CommandContext& c) { return Path(c, &MacroPaths::directory, JobDirectoryForward); }},
    {'F', [](const CommandContext& c) { return Path(c, &MacroPaths::file, OwnFile); }},
    {'A', [](const CommandContext& c) { return Path(c, &MacroPaths::confirmation, OwnConfirmation); }},
    {'E', [](const CommandContext& c) { return OrBlank(c.jobSpec.EMail); }},
    {'C', [](const CommandContext& c) -> Text { return c.paths ? c.paths->urlConfig : std::nullopt; }},
    {'W', [](const CommandContext& c) -> Text { return c.paths ? c.paths->urlList : std::nullopt; }},
    {'R', [](const CommandContext& c) -> Text {
       return c.paths && c.paths->rate ? *c.paths->rate : std::string("0");
     }},
    {'N', [](const CommandContext& c) -> Text {
       if (!IsSafePathComponent(c.jobSpec.File)) return std::nullopt;
       return c.jobSpec.File;
     }},
};

// Answers null for a letter that is not in the table.
const CommandMacro* FindCommandMacro(char letter) {
  for (const CommandMacro& macro : kCommandMacros) {
    if (macro.letter == letter) return &macro;
  }
  return nullptr;
}

}  // namespace

// Joins with single blanks and adds no quotes: {"a b", "c"} becomes "a b c", which cannot be split
// back into the same words.
std::string CommandText(const CommandWords& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i];
  }
  return text;
}

// Quotes group text and are dropped, and there is no escape character: `get "a b"c ''` gives
// "get", "a bc" and an empty word.
CommandWords SplitTemplateWords(std::string_view text) {
  CommandWords words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;
    std::string word;
    while (i < text.size() && !IsBlank(text[i])) {
      char c = text[i++];
      if (c == '"' || c == '\'') {
        size_t close = text.find(c, i);
        // A quote that is never closed runs to the end of the text instead of being an error.
        if (close == std::string_view::npos) close = text.size();
        word.append(text.substr(i, close - i));
        i = close < text.size() ? close + 1 : close;
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// A '%' before a letter not in `letters` stays as it is, and "%%" is no escape: "%%U" gives '%'
// followed by the value of U. Inserted values are not scanned again, so a URL containing "%F" is
// kept unchanged. After a false return `out` holds only the part formed so far.
bool ReplaceMacros(std::string_view text, std::string_view letters, const MacroValue& value,
                   std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() &&
        letters.find(text[i + 1]) != std::string_view::npos) {
      std::optional<std::string> inserted = value(text[i + 1]);
      if (!inserted) return false;
      out += *inserted;
      ++i;
    } else {
      out += text[i];
    }
  }
  return true;
}

Text JobFilePath(const JobSpec& jobSpec, const Settings& settings) {
  // This check has to refuse an absent name too, since File is dereferenced below.
  if (!IsSafePathComponent(jobSpec.File)) return std::nullopt;
  Text dir = jobSpec.jobDirectory(settings);
  if (!dir) return std::nullopt;
  SlashesForward(*dir);
  return *dir + "/" + std::string(*jobSpec.File);
}

Text DownloaderLogPath(const JobSpec& jobSpec) {
  // User and File do not enter the path, yet both must pass the check. With Log "/logs/a" the
  // result is "/logs/a.wget.log".
  if (!jobSpec.Log || jobSpec.Log->empty() || !IsSafePathComponent(jobSpec.User) ||
      !IsSafePathComponent(jobSpec.File)) {
    return std::nullopt;
  }
  return std::string(*jobSpec.Log) + ".wget.log";
}

Text ConfirmationFilePath(const JobSpec& jobSpec, const Settings& settings) {
  if (!settings.UserHome || !IsSafePathComponent(jobSpec.User) || !IsSafePathComponent(jobSpec.File)) {
    return std::nullopt;
  }
  std::string home = *settings.UserHome;
  SlashesForward(home);
  // Home "/home", user "user1" and file "b.zip" give "/home/user1/b.zip.confirm".
  return home + "/" + std::string(*jobSpec.User) + "/" + std::string(*jobSpec.File) + ".confirm";
}

ApiRet expandCommandTemplate(std::string_view tmpl, const JobSpec& jobSpec, const Settings& settings,
                             CommandWords& out, const MacroPaths* paths) {
  // `out` stays empty on every failure, as the finished words are moved into it only at the end.
  out.clear();
  CommandContext ctx{jobSpec, settings, paths};
  std::string letters;
  for (const CommandMacro& macro : kCommandMacros) letters += macro.letter;
  // The lookup needs no null test: ReplaceMacros asks only for letters from `letters`, which is
  // filled from the same table.
  auto value = [&ctx](char letter) { return FindCommandMacro(letter)->value(ctx); };

  CommandWords words;
  size_t commandLength = 0;
  for (const std::string& word : SplitTemplateWords(tmpl)) {
    std::string expanded;
    if (!ReplaceMacros(word, letters, value, expanded)) return ERROR_INVALID_PARAMETER;
    // Counts the words as CommandText would join them, one blank between each two: lengths 3, 2
    // and 4 make 3 + 3 + 5 = 11. A total of exactly kMaxCommand is still accepted.
    commandLength += expanded.size() + (words.empty() ? 0 : 1);
    if (expanded.size() > kMaxCommand || commandLength > kMaxCommand) return ERROR_FILENAME_EXCED_RANGE;
    words.push_back(std::move(expanded));
  }
  out = std::move(words);
  return NO_ERROR;
}

bool HasCommandTemplate(const Text& tmpl) {
  // A template of blanks alone counts as none, but one consisting of "" has an empty word and
  // counts as present.
  return tmpl && !SplitTemplateWords(*tmpl).empty();
}

bool TemplateUsesMacro(const Text& tmpl, std::string_view letters) {
  if (!tmpl) return false;
  bool used = false;
  // The probe answers an empty string and not none, so the replacing runs on and `used` alone
  // tells whether a macro was met.
  auto found = [&used](char) {
    used = true;
    return std::optional<std::string>("");
  };
  std::string ignored;
  for (const std::string& word : SplitTemplateWords(*tmpl)) {
    if (!ReplaceMacros(word, letters, found, ignored) || used) return used;
  }
  return false;
}

ApiRet expandSettingTemplate(Logger& log, SettingKey key, const JobSpec& jobSpec, const Settings& settings,
                             CommandWords& out, const MacroPaths* paths) {
  const Text* tmpl = settings.textField(key);
  // Stands when the setting has no text field or its template is blank, so these cases are logged
  // and returned like a macro that cannot be formed.
  ApiRet rc = ERROR_INVALID_PARAMETER;
  if (tmpl && HasCommandTemplate(*tmpl)) rc = expandCommandTemplate(**tmpl, jobSpec, settings, out, paths);
  if (rc != NO_ERROR) {
    // Needed when no expansion was tried, as `out` may then still hold the caller's earlier words.
    out.clear();
    const char* name = SettingKeyName(key);
    ReportOsError(log, rc, "%s %s", name ? name : "",
                  LogSafe(jobSpec.FileJobName.value_or("")).c_str());
  }
  return rc;
}
