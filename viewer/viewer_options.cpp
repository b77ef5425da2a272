/*
 * Turns the command line into a ViewerOptions in two passes. The first looks only for a word that
 * starts with "--" and so picks the classic or the option form; the second walks the words in
 * order, with TakeValue moving its index past each value taken from the next word. Parsing stops
 * at the first word it cannot take, so after a false result `options` may be partly filled.
 */
#include "viewer/viewer_options.h"

#include <cstring>
#include <string_view>

const char kOptionsUsage[] =
    "Use: Annalyx [--json | --csv] [--user NAME]... [--status completed|deleted|unknown]...\n"
    "             [--since TIME] [--until TIME] path\n"
    "  TIME: YYYY-MM-DD[THH:MM[:SS]][Z|+HH:MM|-HH:MM] (local time without a zone) or @SECONDS\n";

const char kOptionsHelp[] =
    "Annalyx prints the history file of QarvelD, one record per job that left the queue.\n"
    "\n"
    "  Annalyx path          the classic blocks, texts in Russian, code page 866\n"
    "                        (read them with: Annalyx path | iconv -f CP866 -t UTF-8)\n"
    "  --json                one JSON object per record, UTF-8\n"
    "  --csv                 a header line and one CSV line per record, UTF-8\n"
    "  --user NAME           only records of this user (repeatable)\n"
    "  --status WORD         only records of this status: completed, deleted, unknown (repeatable)\n"
    "  --since TIME          only jobs that ended at TIME or later\n"
    "  --until TIME          only jobs that ended at TIME or earlier\n"
    "  --help                this text;  --version  the version\n"
    "\n"
    "Every option also takes its value as --name=value. Without any option the first\n"
    "argument is the history file and the output is the classic one, byte for byte.\n";

namespace {

// The match is exact, so "Completed" is refused; these are the words HistoryStatusWord gives.
bool IsStatusWord(std::string_view word) { return word == "completed" || word == "deleted" || word == "unknown"; }

// Takes an option's value from "--name=value" or from the next argument.
bool TakeValue(int argc, char** argv, int& i, std::string_view inlineValue, bool hasInline,
               std::string_view name, std::string& value, std::string& error) {
  if (hasInline) {
    value = inlineValue;
    return true;
  }
  if (i + 1 >= argc) {
    error = "option " + std::string(name) + " needs a value";
    return false;
  }
  // Moves the caller's own index, so its loop does not read the value again as a path or an
  // option. The next word is the value whatever it looks like: "--user --json" asks for the user
  // "--json".
  value = argv[++i];
  return true;
}

bool SetTime(std::string_view name, const std::string& value, bool endOfDay, std::optional<int64_t>& into,
             std::string& error) {
  // A failed parse also clears `into`, and a repeated option replaces the earlier time.
  into = ParseTimeArgument(value, endOfDay);
  if (!into) error = "option " + std::string(name) + ": not a time: " + value;
  return into.has_value();
}

}  // namespace

bool ParseViewerOptions(int argc, char** argv, ViewerOptions& options, std::string& error) {
  options.classic = true;
  // The whole line is searched, so an option after the path, or a lone "--", also leaves the
  // classic form.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) options.classic = false;
  }
  if (options.classic) {
    // With no argument at all the result is false and `error` stays as the caller passed it.
    if (argc >= 2) options.path = argv[1];
    return argc >= 2;
  }
  bool havePath = false, onlyPaths = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (onlyPaths || arg.substr(0, 2) != "--") {
      if (havePath) {
        error = "only one history file may be given";
        return false;
      }
      options.path = argv[i];
      havePath = true;
      continue;
    }
    if (arg == "--") {
      onlyPaths = true;
      continue;
    }
    // Only the first "=" splits: "--user=a=b" gives the name "--user" and the value "a=b". Without
    // one, `equals` is npos and substr takes the whole word as the name.
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool hasInline = equals != std::string_view::npos;
    const std::string_view inlineValue = hasInline ? arg.substr(equals + 1) : std::string_view();
    std::string value;
    if ((name == "--json" || name == "--csv") && !hasInline) {
      RecordFormat format = name == "--json" ? RecordFormat::kJson : RecordFormat::kCsv;
      if (options.format != RecordFormat::kBlocks && options.format != format) {
        error = "--json and --csv exclude each other";
        return false;
      }
      options.format = format;
    } else if (name == "--user") {
      if (!TakeValue(argc, argv, i, inlineValue, hasInline, name, value, error)) return false;
      options.filter.users.push_back(value);
    } else if (name == "--status") {
      if (!TakeValue(argc, argv, i, inlineValue, hasInline, name, value, error)) return false;
      if (!IsStatusWord(value)) {
        error = "option --status: not a status: " + value;
        return false;
      }
      options.filter.statuses.push_back(value);
    } else if (name == "--since" || name == "--until") {
      if (!TakeValue(argc, argv, i, inlineValue, hasInline, name, value, error)) return false;
      const bool until = name == "--until";
      // A date alone means its last second for --until and its start for --since, so the same date
      // in both covers that whole day.
      if (!SetTime(name, value, until, until ? options.filter.until : options.filter.since, error)) return false;
    } else {
      error = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (!havePath) error = "no history file given";
  return havePath;
}
