// QarvelCtl, the operator's control client: its sub-commands and the request
// each one sends, one conversation with the daemon over the control pipe, the
// outcome an answer stands for, the views of the JSON listing, and the code
// page conversion between the daemon's texts and the terminal's.
//
// One thread; nothing is kept between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

class File;

// The most parameter bytes a request can carry: one read of the daemon
// takes 1024 bytes, the header 9 of them.
constexpr size_t kMaxParameter = 1015;

// The exit status of a run, by what the daemon's answer says.
enum ExitStatus : int {
  kExitDone = 0,
  kExitNoDaemon = 1,   // no daemon answered, or it broke off its answer
  kExitUsage = 2,      // a wrong command line
  kExitNoSuchJob = 3,  // no job matches (or the queue is empty)
  kExitRefused = 4,    // the parameter is missing or malformed, or the request unknown
  kExitFailed = 5,     // the daemon could not do it (a job file not copied)
};

enum class ParameterKind {
  kNone,
  kText,  // a URL, "user::url" or a job's id, in the daemon's code page
  kFile,  // a path, sent as an absolute path of this machine together with
          // the file itself, opened by the client with its user's rights
};

// What is made of the answer.
enum class AnswerView {
  kText,   // printed as it came
  kJson,   // the JSON listing, printed as it came (UTF-8)
  kTsv,    // the JSON listing as tab-separated lines
  kWatch,  // the JSON listing, asked for again every second
};

struct ClientCommand {
  const char* name;
  const char* flag;      // the option that picks this form ("--json"), or null
  const char* argument;  // the argument's name in the help, or null
  ParameterKind parameter;
  uint8_t group;
  uint8_t command;
  uint8_t option;
  AnswerView view;
  const char* help;
};

std::span<const ClientCommand> ClientCommands();
// The command of this name and form (`flag` empty for the plain form).
const ClientCommand* FindClientCommand(std::string_view name, std::string_view flag = {});

// The request bytes: marker, option, command, reserved, group, parameter
// length (little-endian) and the parameter.
std::string BuildRequest(const ClientCommand& command, std::string_view parameter);

// The exit status for a whole answer (without its closing ESC), read from
// the catalog message that closes it.
ExitStatus OutcomeOfAnswer(const ClientCommand& command, std::string_view answer);

enum class AskResult {
  kAnswered,   // `answer` holds the whole answer without its closing ESC
  kNoDaemon,   // nothing answers at the socket (`rc` tells why)
  kTurnedAway, // disconnected without an answer for longer than the wait
  kCutOff,     // the connection ended inside the answer (`answer` has the part)
  kTimedOut,   // no complete answer within the time-out
};

// Makes `dir` (the installed service's socket directory, or null) the one
// the requests use when $QARVEL_PIPE_DIR is not set.
void UseInstalledPipeDirectory(const char* dir);

// Sends one request on a connection of its own and reads its answer up to
// the closing ESC. A daemon that is busy with another client disconnects
// without an answer; that is retried for `waitMs` milliseconds. `attached`
// (when given) is handed over with the request.
AskResult AskDaemon(const std::string& request, uint32_t waitMs, uint32_t timeoutMs,
                    std::string& answer, ApiRet& rc, const File* attached = nullptr);

// How a text is shown: one field of a line (UTF-8), or a daemon's answer of
// several lines, in UTF-8 or in the daemon's code page.
enum class TextForm { kUtf8Field, kUtf8Lines, kCodePageLines };
// The text with nothing in it that a terminal acts on: a control byte (C0,
// DEL) and, in UTF-8, a C1 control or a byte that is no part of a UTF-8
// character are written \xHH; a carriage return \r. A field also writes
// tab, line feed and backslash as \t \n \\; lines keep tabs, line feeds
// and backslashes as they are.
std::string EscapeControls(std::string_view text, TextForm form);

// The JSON listing as tab-separated lines, one job each: id, user, status,
// count, url, begin, end, pid, bytes, exit, next; an empty field for null;
// each field as EscapeControls writes a field. None when the text is no
// listing.
std::optional<std::string> ListingAsTsv(std::string_view json);
// One field as those lines write it.
std::string TsvField(std::string_view text);

// `text` in at most `width` bytes: as it is when it fits, else its start and
// its end with "..." between them (more of the end, where a URL keeps its
// file name).
std::string CutMiddle(std::string_view text, size_t width);

// The rows of watch's table on a terminal `width` columns wide: a header and
// one row per download of the cells id, user, bytes, size, percent, rate,
// time left, elapsed and URL.
// The id and user columns are as wide as their texts need (within limits)
// and the URL gets the rest of the line, cut in the middle when it is longer;
// no row is wider than `width`.
constexpr size_t kWatchColumns = 9;
using WatchRow = std::array<std::string, kWatchColumns>;
std::vector<std::string> WatchTable(const std::vector<WatchRow>& rows, size_t width);

// Follows the running downloads, asking for the listing every `intervalMs`:
// a table redrawn in place on a terminal, else one line per change (started,
// progress, ended) of a download: time, id, change, bytes, rate in bytes per
// second, elapsed seconds, user and URL, separated by tabs. Returns when no
// daemon answers (kNoDaemon, `rc` tells why) or when the daemon answers what
// is no listing (kAnswered, the answer in `answer`).
AskResult WatchDownloads(uint32_t intervalMs, uint32_t waitMs, uint32_t timeoutMs, std::string& answer,
                         ApiRet& rc);

// The text converted between two character sets (iconv names); none when it
// cannot be converted.
std::optional<std::string> ConvertText(std::string_view text, const char* from, const char* to);
// Whether the terminal's locale speaks UTF-8 (call after setlocale).
bool LocaleIsUtf8();
