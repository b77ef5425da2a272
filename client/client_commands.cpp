/*
 * Holds the table of sub-commands and turns a chosen row into the bytes of a request. A caller
 * looks up a row by name and flag, then passes it with the parameter text to BuildRequest, which
 * copies the row's three code bytes into the header. The table is constant and static, so the
 * pointers and the span handed out stay valid for the whole run.
 */
#include <algorithm>
#include <cstring>
#include <iterator>

#include "client/control_client.h"

namespace {

// A command byte has meaning only together with its group: 0x40 is delete in kJobGroup, clear in
// kQueueGroup and hold --id in kScriptGroup.
constexpr uint8_t kJobGroup = 0x80, kQueueGroup = 0x40, kDaemonGroup = 0x10, kListGroup = 0x08,
                  kScriptGroup = 0x04;
constexpr AnswerView kText = AnswerView::kText;

// The three numbers in a row are group, command and option, which is not the order they are sent
// in. The plain and --id forms of a command do not share codes: 0x10 is hold in kJobGroup but
// delete in kScriptGroup, so copying a byte between forms would run the wrong action. The rows for
// --json, --tsv and watch send identical requests and differ only in the view.
constexpr ClientCommand kCommands[] = {
    {"ping", nullptr, nullptr, ParameterKind::kNone, 0, 0, 0x01, kText, "check that the daemon is alive"},
    {"list", nullptr, nullptr, ParameterKind::kNone, kListGroup, 0x80, 0, kText,
     "list every job with its state and times"},
    {"list", "--json", nullptr, ParameterKind::kNone, kScriptGroup, 0x80, 0, AnswerView::kJson,
     "every job as one JSON document (UTF-8)"},
    {"list", "--tsv", nullptr, ParameterKind::kNone, kScriptGroup, 0x80, 0, AnswerView::kTsv,
     "every job as one tab-separated line (UTF-8)"},
    {"list-active", nullptr, nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x80, kText, "list the running jobs"},
    {"list-suspended", nullptr, nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x40, kText,
     "list the jobs whose last run failed"},
    {"list-held", nullptr, nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x20, kText, "list the jobs on hold"},
    {"list-all", nullptr, nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x10, kText,
     "list every job's user and URL"},
    {"watch", nullptr, nullptr, ParameterKind::kNone, kScriptGroup, 0x80, 0, AnswerView::kWatch,
     "follow the running downloads: bytes, rate, elapsed time"},
    {"add", nullptr, "FILE", ParameterKind::kFile, kJobGroup, 0x20, 0, kText,
     "copy a job file into the job directory, then re-read it"},
    {"delete", nullptr, "URL", ParameterKind::kText, kJobGroup, 0x40, 0, kText,
     "delete the job with this URL (any user)"},
    {"delete", "--id", "NAME", ParameterKind::kText, kScriptGroup, 0x10, 0, kText,
     "delete the job whose job file has this name"},
    {"delete-user", nullptr, "USER::URL", ParameterKind::kText, kListGroup, 0x40, 0, kText,
     "delete this user's job with this URL (exact match)"},
    {"hold", nullptr, "URL", ParameterKind::kText, kJobGroup, 0x10, 0, kText, "put the job with this URL on hold"},
    {"hold", "--id", "NAME", ParameterKind::kText, kScriptGroup, 0x40, 0, kText,
     "put the job whose job file has this name on hold"},
    {"release", nullptr, "URL", ParameterKind::kText, kJobGroup, 0x08, 0, kText,
     "release the held job with this URL"},
    {"release", "--id", "NAME", ParameterKind::kText, kScriptGroup, 0x20, 0, kText,
     "release the held job whose job file has this name"},
    {"retry", "--id", "NAME", ParameterKind::kText, kScriptGroup, 0x08, 0, kText,
     "start the waiting or held job whose job file has this name at once, its count kept"},
    {"first", "--id", "NAME", ParameterKind::kText, kScriptGroup, 0x04, 0, kText,
     "move the waiting job whose job file has this name to the front of the queue"},
    {"reread", nullptr, nullptr, ParameterKind::kNone, kQueueGroup, 0x80, 0, kText, "re-read the job directory now"},
    {"clear", nullptr, nullptr, ParameterKind::kNone, kQueueGroup, 0x40, 0, kText,
     "delete every job and its job file, killing downloads"},
    {"stop", nullptr, nullptr, ParameterKind::kNone, kDaemonGroup, 0x80, 0, kText, "stop the daemon"},
    {"version", nullptr, nullptr, ParameterKind::kNone, kListGroup, 0x20, 0, kText, "show the daemon's version"},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(std::string_view name, std::string_view flag) {
  auto found = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const ClientCommand& c) {
    // A row without a flag has a null pointer, which must become "" because comparing a
    // string_view with null is undefined. Both parts must match, so "retry" without "--id" finds
    // nothing.
    return name == c.name && flag == (c.flag ? c.flag : "");
  });
  return found == std::end(kCommands) ? nullptr : found;
}

// The parameter is not checked against kMaxParameter here, so the caller has to keep it within
// that limit.
std::string BuildRequest(const ClientCommand& command, std::string_view parameter) {
  // The braces build the string from single characters, so the zero bytes are kept. For list-held
  // the header is 1B 20 80 00 80, followed by four zero length bytes.
  std::string bytes = {'\x1b', static_cast<char>(command.option), static_cast<char>(command.command),
                       '\0', static_cast<char>(command.group)};
  uint32_t length = static_cast<uint32_t>(parameter.size());
  // Shifting out the low byte first gives the same order on any machine: a length of 300 (0x12C)
  // becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  bytes.append(parameter);
  return bytes;
}
