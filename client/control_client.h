// QarvelCtl, the operator's control client: its sub-commands and the request
// each one sends, one conversation with the daemon over the control pipe, and
// the code page conversion between the daemon's texts and the terminal's.
//
// One thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_error.h"

// The most parameter bytes a request can carry: one read of the daemon
// takes 1024 bytes, the header 9 of them.
constexpr size_t kMaxParameter = 1015;

enum class ParameterKind {
  kNone,
  kText,  // a URL or "user::url", in the daemon's code page
  kFile,  // a path, sent as an absolute path of this machine
};

struct ClientCommand {
  const char* name;
  const char* argument;  // the argument's name in the help, or null
  ParameterKind parameter;
  uint8_t group;
  uint8_t command;
  uint8_t option;
  const char* help;
};

std::span<const ClientCommand> ClientCommands();
const ClientCommand* FindClientCommand(std::string_view name);

// The request bytes: marker, option, command, reserved, group, parameter
// length (little-endian) and the parameter.
std::string BuildRequest(const ClientCommand& command, std::string_view parameter);

enum class AskResult {
  kAnswered,   // `answer` holds the whole answer without its closing ESC
  kNoDaemon,   // nothing answers at the socket (`rc` tells why)
  kTurnedAway, // disconnected without an answer for longer than the wait
  kCutOff,     // the connection ended inside the answer (`answer` has the part)
  kTimedOut,   // no complete answer within the time-out
};

// Sends one request on a connection of its own and reads its answer up to
// the closing ESC. A daemon that is busy with another client disconnects
// without an answer; that is retried for `waitMs` milliseconds.
AskResult AskDaemon(const std::string& request, uint32_t waitMs, uint32_t timeoutMs,
                    std::string& answer, ApiRet& rc);

// The text converted between two character sets (iconv names); none when it
// cannot be converted.
std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to);
// Whether the terminal's locale speaks UTF-8 (call after setlocale).
bool LocaleIsUtf8();
