// QarvelCtl: one operator command per run, sent to the running daemon over
// the control pipe; the daemon's answer is printed as it came, or as the
// command's view of the JSON listing asks, and the exit status tells the
// outcome.
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "client/control_client.h"
#include "daemon/messages/message_catalog.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/system_messages.h"

namespace {

// MakeParameter converts arguments into this character set and PrintAnswer converts answers out of
// it, so one constant has to serve both directions.
constexpr const char* kDaemonCodePage = "CP866";
constexpr uint32_t kWatchIntervalMs = 1000;

// The initial values hold for whatever the command line leaves out. `command` stays null until
// ParseCommand finds one, so main must deal with help, version and a reported problem before it
// uses the pointer.
struct Options {
  // kAuto is settled in main by the locale, while kRaw switches conversion off even when the
  // locale is UTF-8.
  enum class Text { kAuto, kUtf8, kRaw } text = Text::kAuto;
  uint32_t waitSeconds = 3;
  uint32_t timeoutSeconds = 60;
  const ClientCommand* command = nullptr;
  std::vector<std::string> arguments;
  bool help = false;
  bool version = false;
};

// The socket directory this client looks in when $QARVEL_PIPE_DIR is not
// set: the installed service's, when the build names one.
const char* BuiltInPipeDirectory() {
#ifdef QARVEL_CLIENT_PIPE_DIR
  // An empty definition counts as none, so main then leaves the environment as it is.
  return QARVEL_CLIENT_PIPE_DIR[0] != '\0' ? QARVEL_CLIENT_PIPE_DIR : nullptr;
#else
  return nullptr;
#endif
}

void PrintHelp() {
  std::printf(
      "Usage: QarvelCtl [OPTION]... COMMAND [ARGUMENT]\n"
      "Sends one command to the running QarvelD over its control pipe and prints\n"
      "the daemon's answer.\n\nCommands:\n");
  for (const ClientCommand& c : ClientCommands()) {
    std::string left = c.name;
    if (c.flag) left += std::string(" ") + c.flag;
    if (c.argument) left += std::string(" ") + c.argument;
    std::printf("  %-22s %s\n", left.c_str(), c.help);
  }
  std::printf(
      "\nOptions:\n"
      "  --utf8             show the daemon's code page 866 texts as UTF-8, and send\n"
      "                     URL, user and id arguments in code page 866\n"
      "  --raw              pass every byte of an answer through unchanged\n"
      "                     (default: --utf8 when the locale's character set is UTF-8;\n"
      "                     list --json, list --tsv and watch always print UTF-8);\n"
      "                     without it, control characters in answers are shown\n"
      "                     as \\xHH, so that no job name or URL acts on the terminal\n"
      "  --wait SECONDS     keep trying this long while the daemon serves another\n"
      "                     client (default 3)\n"
      "  --timeout SECONDS  give up when the answer has not come in this time\n"
      "                     (default 60)\n"
      "  -h, --help         show this help\n"
      "  --version          show this program's version\n"
      "\nThe socket is %s; the directory comes from\n"
      "$QARVEL_PIPE_DIR, else %s.\n"
      "\nExit status:\n"
      "  0  done\n"
      "  1  no daemon answered (or it broke off its answer)\n"
      "  2  wrong command line\n"
      "  3  no such job (no job matches, or the queue is empty)\n"
      "  4  refused: the argument is missing or malformed, or the daemon does not\n"
      "     know the command\n"
      "  5  failed: the daemon could not do it (the job file was not copied)\n",
      LocalPipePath(MessageText(84)).c_str(),
      BuiltInPipeDirectory() ? BuiltInPipeDirectory() : "$XDG_RUNTIME_DIR, else /tmp");
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "QarvelCtl: %s\nTry 'QarvelCtl --help'.\n", message.c_str());
  return kExitUsage;
}

// The whole text must be a plain decimal number: "3s" fails because parsing stops before the end,
// and "", "+3" and "-3" fail in from_chars. A number over the limit, such as 90000, is already
// stored in `seconds` when false is returned, so the caller must give up then.
bool ParseSeconds(std::string_view text, uint32_t& seconds) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return ec == std::errc() && end == text.data() + text.size() && seconds <= 86400;
}

// Picks the command and its form ("list --json", "hold --id NAME") from the
// words after the options; an empty text when they are good.
std::string ParseCommand(int argc, char** argv, int i, Options& options) {
  if (i >= argc) return "no command given";
  std::string_view name = argv[i++];
  // Every command has a plain form; options pick the others.
  options.command = FindClientCommand(name);
  if (options.command == nullptr) return "unknown command '" + std::string(name) + "'";
  // One word directly after the name is tried as the flag. Anything later is an argument, even
  // when it starts with dashes.
  if (i < argc && std::string_view(argv[i]).starts_with("--")) {
    std::string_view flag = argv[i++];
    std::string_view value;
    bool inlineValue = false;
    // The split is at the first '=': "--id=a=b" gives the flag "--id" and the value "a=b".
    if (size_t equals = flag.find('='); equals != std::string_view::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
      inlineValue = true;
    }
    options.command = FindClientCommand(name, flag);
    if (options.command == nullptr)
      return "unknown option '" + std::string(flag) + "' of " + std::string(name);
    // `inlineValue` is kept apart from `value` because "--id=" gives an empty value that still
    // counts as the one argument.
    if (inlineValue) {
      if (options.command->argument == nullptr) return std::string(flag) + " takes no value";
      options.arguments.emplace_back(value);
    }
  }
  for (; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  // A form takes no argument or exactly one, and an inline value counts along with the following
  // words. "hold --id=a b" therefore has two and is refused.
  size_t wanted = options.command->parameter == ParameterKind::kNone ? 0 : 1;
  std::string form = std::string(options.command->name) +
                     (options.command->flag ? std::string(" ") + options.command->flag : "");
  if (options.arguments.size() != wanted) {
    if (wanted == 0) return form + " takes no argument";
    return form + " needs one argument: " + options.command->argument;
  }
  return {};
}

// Reads the options and the command; an empty text when they are good, else
// what is wrong.
std::string ParseArguments(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The separator is stepped over, so the word after it is taken as the command even if it
    // begins with a dash.
    if (arg == "--") {
      ++i;
      break;
    }
    // The empty test must come first, since arg[0] of an empty view is out of range.
    if (arg.empty() || arg[0] != '-') break;
    // Help and version return at once without checking the remaining words, so they work with no
    // command given.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return {};
    }
    if (arg == "--version") {
      options.version = true;
      return {};
    }
    // When both --utf8 and --raw are given, the later one wins.
    if (arg == "--utf8") {
      options.text = Options::Text::kUtf8;
    } else if (arg == "--raw") {
      options.text = Options::Text::kRaw;
    } else if (arg == "--wait" || arg == "--timeout" || arg.starts_with("--wait=") ||
               arg.starts_with("--timeout=")) {
      // For "--wait=5" the name is "--wait" and the value "5". For "--wait 5" find returns npos,
      // so substr keeps the whole word as the name, and the value is the next word, which ++i
      // consumes.
      size_t equals = arg.find('=');
      std::string_view name = arg.substr(0, equals);
      std::string_view value;
      if (equals != std::string_view::npos)
        value = arg.substr(equals + 1);
      else if (i + 1 < argc)
        value = argv[++i];
      else
        return std::string(name) + " needs a number of seconds";
      uint32_t& target = name == "--wait" ? options.waitSeconds : options.timeoutSeconds;
      if (!ParseSeconds(value, target)) return std::string(name) + ": not a number of seconds: '" + std::string(value) + "'";
    } else {
      return "unknown option '" + std::string(arg) + "'";
    }
  }
  return ParseCommand(argc, argv, i, options);
}

// The parameter as it goes to the daemon; an empty text in `error` when good.
std::string MakeParameter(const Options& options, bool utf8, std::string& error) {
  // ParseCommand has checked the count against the command, so an empty list here means a command
  // without a parameter.
  if (options.arguments.empty()) return {};
  const std::string& given = options.arguments[0];
  std::string parameter = given;
  if (options.command->parameter == ParameterKind::kFile) {
    // The daemon copies the file: it needs a name that does not depend on
    // this shell's directory. File names stay in the file system's bytes.
    if (FullPathName(given, parameter, kMaxParameter) != NO_ERROR) {
      error = "cannot form an absolute path of '" + given + "'";
      return {};
    }
  } else if (utf8) {
    // A character that code page 866 lacks makes the conversion fail, and the command is refused
    // before the daemon is asked.
    std::optional<std::string> converted = ConvertText(given, "UTF-8", kDaemonCodePage);
    if (!converted) {
      error = "'" + given + "' cannot be written in code page 866 (use --raw to send it unchanged)";
      return {};
    }
    parameter = *converted;
  }
  // The limit applies to the bytes that are sent, so it is tested after conversion: a Cyrillic
  // letter takes two bytes in UTF-8 but one in code page 866.
  if (parameter.size() > kMaxParameter)
    error = "the argument is longer than " + std::to_string(kMaxParameter) + " bytes";
  return parameter;
}

// How the daemon's texts reach the terminal.
enum class Shown { kRaw, kCodePage, kUtf8 };

Shown ShownAs(const Options& options) {
  if (options.text == Options::Text::kRaw) return Shown::kRaw;
  const bool utf8 = options.text == Options::Text::kUtf8 || LocaleIsUtf8();
  return utf8 ? Shown::kUtf8 : Shown::kCodePage;
}

// Job names, users and URLs in an answer are submitters' text: what would
// act on the terminal is escaped, unless the bytes are asked for as they are.
void PrintAnswer(const std::string& answer, Shown shown) {
  std::optional<std::string> converted;
  if (shown == Shown::kUtf8) converted = ConvertText(answer, kDaemonCodePage, "UTF-8");
  std::string text = converted ? *converted : answer;
  if (shown != Shown::kRaw)
    text = EscapeControls(text, converted ? TextForm::kUtf8Lines : TextForm::kCodePageLines);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Trailing line ends are stripped because the caller puts the text inside its own line. Without a
// system text the number itself is shown.
std::string SystemText(ApiRet rc) {
  std::string text;
  if (GetSystemMessage(rc, text) != NO_ERROR) return "error " + std::to_string(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Tells why no whole answer came; the exit status for it.
int ReportUnanswered(AskResult result, ApiRet rc, const std::string& answer, Shown shown, uint32_t timeoutSeconds) {
  const std::string socket = LocalPipePath(MessageText(84));
  switch (result) {
    case AskResult::kAnswered:
      break;
    case AskResult::kNoDaemon:
      std::fprintf(stderr, "QarvelCtl: no daemon answers at %s: %s\n", socket.c_str(), SystemText(rc).c_str());
      break;
    case AskResult::kTurnedAway:
      std::fprintf(stderr,
                   "QarvelCtl: the daemon at %s closed the connection without an answer: it is busy "
                   "with another client, or this user may not control it\n",
                   socket.c_str());
      break;
    case AskResult::kCutOff:
      PrintAnswer(answer, shown);
      std::fprintf(stderr, "\nQarvelCtl: the connection to %s ended inside the answer\n", socket.c_str());
      break;
    case AskResult::kTimedOut:
      PrintAnswer(answer, shown);
      std::fprintf(stderr, "QarvelCtl: no complete answer from %s within %u seconds\n", socket.c_str(),
                   timeoutSeconds);
      break;
  }
  return kExitNoDaemon;
}

// Opens the file that `add` hands over to the daemon, with this user's
// rights, as the daemon would open a file someone placed: a link is not
// followed and a FIFO does not block. 0, or the exit status with the reason
// said.
int OpenJobFile(const std::string& path, File& file) {
  FileFacts facts;
  ApiRet rc = file.openPlaced(path, facts);
  if (rc == NO_ERROR) return kExitDone;
  const std::string shown = EscapeControls(path, TextForm::kUtf8Field);
  if (facts.kind == FileFacts::Kind::kLink)
    std::fprintf(stderr, "QarvelCtl: %s is a symbolic link: name the job file itself\n", shown.c_str());
  else if (facts.kind == FileFacts::Kind::kOther)
    std::fprintf(stderr, "QarvelCtl: %s is not a regular file\n", shown.c_str());
  else
    std::fprintf(stderr, "QarvelCtl: cannot read %s: %s\n", shown.c_str(), SystemText(rc).c_str());
  return kExitFailed;
}

// Shows a whole answer as the command's view asks; the exit status.
int ShowAnswer(const ClientCommand& command, const std::string& answer, Shown shown) {
  const ExitStatus outcome = OutcomeOfAnswer(command, answer);
  // A daemon that does not know the JSON listing answers with a message.
  const bool listing = command.view != AnswerView::kText && outcome == kExitDone && answer.starts_with("{");
  if (listing && command.view == AnswerView::kTsv) {
    if (std::optional<std::string> lines = ListingAsTsv(answer)) {
      std::fwrite(lines->data(), 1, lines->size(), stdout);
      return kExitDone;
    }
    std::fprintf(stderr, "QarvelCtl: the daemon's listing is no JSON document\n");
    return kExitFailed;
  }
  if (listing) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);  // UTF-8 already
    return kExitDone;
  }
  PrintAnswer(answer, shown);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  // An installed client finds the installed service's socket.
  UseInstalledPipeDirectory(BuiltInPipeDirectory());
  Options options;
  std::string problem = ParseArguments(argc, argv, options);
  if (options.help) {
    PrintHelp();
    return kExitDone;
  }
  if (options.version) {
    std::printf("QarvelCtl %s\n", QARVEL_VERSION);
    return kExitDone;
  }
  if (!problem.empty()) return UsageError(problem);

  const Shown shown = ShownAs(options);
  std::string parameter = MakeParameter(options, shown == Shown::kUtf8, problem);
  if (!problem.empty()) return UsageError(problem);
  // The daemon reads the job file from this descriptor, never by its path.
  File attached;
  if (options.command->parameter == ParameterKind::kFile) {
    if (int status = OpenJobFile(options.arguments[0], attached); status != kExitDone) return status;
  }

  const uint32_t waitMs = options.waitSeconds * 1000;
  const uint32_t timeoutMs = options.timeoutSeconds * 1000;
  std::string answer;
  ApiRet rc = NO_ERROR;
  AskResult result = options.command->view == AnswerView::kWatch
                         ? WatchDownloads(kWatchIntervalMs, waitMs, timeoutMs, answer, rc)
                         : AskDaemon(BuildRequest(*options.command, parameter), waitMs, timeoutMs, answer, rc,
                                     attached.isOpen() ? &attached : nullptr);
  int status = result == AskResult::kAnswered ? ShowAnswer(*options.command, answer, shown)
                                              : ReportUnanswered(result, rc, answer, shown, options.timeoutSeconds);
  std::fflush(stdout);
  return status;
}
