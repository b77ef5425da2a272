// QarvelCtl: one operator command per run, sent to the running daemon over
// the control pipe; the daemon's answer is printed as it came.
#include <charconv>
#include <clocale>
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

constexpr int kExitAnswered = 0;
constexpr int kExitNoDaemon = 1;
constexpr int kExitUsage = 2;

constexpr const char* kDaemonCodePage = "CP866";

struct Options {
  enum class Text { kAuto, kUtf8, kRaw } text = Text::kAuto;
  uint32_t waitSeconds = 3;
  uint32_t timeoutSeconds = 60;
  const ClientCommand* command = nullptr;
  std::vector<std::string> arguments;
  bool help = false;
};

void PrintHelp() {
  std::printf(
      "Usage: QarvelCtl [OPTION]... COMMAND [ARGUMENT]\n"
      "Sends one command to the running QarvelD over its control pipe and prints\n"
      "the daemon's answer.\n\nCommands:\n");
  for (const ClientCommand& c : ClientCommands()) {
    std::string left = std::string(c.name) + (c.argument ? std::string(" ") + c.argument : "");
    std::printf("  %-22s %s\n", left.c_str(), c.help);
  }
  std::printf(
      "\nOptions:\n"
      "  --utf8             show the daemon's code page 866 texts as UTF-8, and send\n"
      "                     URL and user arguments in code page 866\n"
      "  --raw              pass every byte through unchanged\n"
      "                     (default: --utf8 when the locale's character set is UTF-8)\n"
      "  --wait SECONDS     keep trying this long while the daemon serves another\n"
      "                     client (default 3)\n"
      "  --timeout SECONDS  give up when the answer has not come in this time\n"
      "                     (default 60)\n"
      "  -h, --help         show this help\n"
      "\nThe socket is %s; the directory comes from\n"
      "$QARVEL_PIPE_DIR, else $XDG_RUNTIME_DIR, else /tmp.\n"
      "\nExit status: 0 the daemon answered, 1 no daemon answered, 2 bad usage.\n",
      LocalPipePath(MessageText(84)).c_str());
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "QarvelCtl: %s\nTry 'QarvelCtl --help'.\n", message.c_str());
  return kExitUsage;
}

bool ParseSeconds(std::string_view text, uint32_t& seconds) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return ec == std::errc() && end == text.data() + text.size() && seconds <= 86400;
}

// Reads the options and the command; an empty text when they are good, else
// what is wrong.
std::string ParseArguments(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-') break;
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return {};
    }
    if (arg == "--utf8") {
      options.text = Options::Text::kUtf8;
    } else if (arg == "--raw") {
      options.text = Options::Text::kRaw;
    } else if (arg == "--wait" || arg == "--timeout" || arg.starts_with("--wait=") ||
               arg.starts_with("--timeout=")) {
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
  if (i >= argc) return "no command given";
  options.command = FindClientCommand(argv[i]);
  if (options.command == nullptr) return "unknown command '" + std::string(argv[i]) + "'";
  for (++i; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  size_t wanted = options.command->parameter == ParameterKind::kNone ? 0 : 1;
  if (options.arguments.size() != wanted) {
    if (wanted == 0) return std::string(options.command->name) + " takes no argument";
    return std::string(options.command->name) + " needs one argument: " + options.command->argument;
  }
  return {};
}

// The parameter as it goes to the daemon; an empty text in `error` when good.
std::string MakeParameter(const Options& options, bool utf8, std::string& error) {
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
    std::optional<std::string> converted = ConvertText(given, "UTF-8", kDaemonCodePage);
    if (!converted) {
      error = "'" + given + "' cannot be written in code page 866 (use --raw to send it unchanged)";
      return {};
    }
    parameter = *converted;
  }
  if (parameter.size() > kMaxParameter)
    error = "the argument is longer than " + std::to_string(kMaxParameter) + " bytes";
  return parameter;
}

void PrintAnswer(const std::string& answer, bool utf8) {
  std::optional<std::string> shown;
  if (utf8) shown = ConvertText(answer, kDaemonCodePage, "UTF-8");
  const std::string& text = shown ? *shown : answer;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string SystemText(ApiRet rc) {
  std::string text;
  if (GetSystemMessage(rc, text) != NO_ERROR) return "error " + std::to_string(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  Options options;
  std::string problem = ParseArguments(argc, argv, options);
  if (options.help) {
    PrintHelp();
    return kExitAnswered;
  }
  if (!problem.empty()) return UsageError(problem);

  bool utf8 = options.text == Options::Text::kUtf8 ||
              (options.text == Options::Text::kAuto && LocaleIsUtf8());
  std::string parameter = MakeParameter(options, utf8, problem);
  if (!problem.empty()) return UsageError(problem);

  std::string answer;
  ApiRet rc = NO_ERROR;
  AskResult result = AskDaemon(BuildRequest(*options.command, parameter), options.waitSeconds * 1000,
                               options.timeoutSeconds * 1000, answer, rc);
  const std::string socket = LocalPipePath(MessageText(84));
  switch (result) {
    case AskResult::kAnswered:
      PrintAnswer(answer, utf8);
      return kExitAnswered;
    case AskResult::kNoDaemon:
      std::fprintf(stderr, "QarvelCtl: no daemon answers at %s: %s\n", socket.c_str(), SystemText(rc).c_str());
      return kExitNoDaemon;
    case AskResult::kTurnedAway:
      std::fprintf(stderr,
                   "QarvelCtl: the daemon at %s closed the connection without an answer: it is busy "
                   "with another client, or this user may not control it\n",
                   socket.c_str());
      return kExitNoDaemon;
    case AskResult::kCutOff:
      PrintAnswer(answer, utf8);
      std::fprintf(stderr, "\nQarvelCtl: the connection to %s ended inside the answer\n", socket.c_str());
      return kExitNoDaemon;
    case AskResult::kTimedOut:
      PrintAnswer(answer, utf8);
      std::fprintf(stderr, "QarvelCtl: no complete answer from %s within %u seconds\n", socket.c_str(),
                   options.timeoutSeconds);
      return kExitNoDaemon;
  }
  return kExitNoDaemon;
}
