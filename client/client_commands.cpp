#include <algorithm>
#include <cstring>
#include <iterator>

#include "client/control_client.h"

namespace {

constexpr uint8_t kJobGroup = 0x80, kQueueGroup = 0x40, kDaemonGroup = 0x10, kListGroup = 0x08;

constexpr ClientCommand kCommands[] = {
    {"ping", nullptr, ParameterKind::kNone, 0, 0, 0x01, "check that the daemon is alive"},
    {"list", nullptr, ParameterKind::kNone, kListGroup, 0x80, 0, "list every job with its state and times"},
    {"list-active", nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x80, "list the running jobs"},
    {"list-suspended", nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x40,
     "list the jobs whose last run failed"},
    {"list-held", nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x20, "list the jobs on hold"},
    {"list-all", nullptr, ParameterKind::kNone, kJobGroup, 0x80, 0x10, "list every job's user and URL"},
    {"add", "FILE", ParameterKind::kFile, kJobGroup, 0x20, 0,
     "copy a job file into the job directory, then re-read it"},
    {"delete", "URL", ParameterKind::kText, kJobGroup, 0x40, 0,
     "delete the job with this URL (any user)"},
    {"delete-user", "USER::URL", ParameterKind::kText, kListGroup, 0x40, 0,
     "delete this user's job with this URL (exact match)"},
    {"hold", "URL", ParameterKind::kText, kJobGroup, 0x10, 0,
     "put the job with this URL on hold"},
    {"release", "URL", ParameterKind::kText, kJobGroup, 0x08, 0, "release the held job with this URL"},
    {"reread", nullptr, ParameterKind::kNone, kQueueGroup, 0x80, 0, "re-read the job directory now"},
    {"clear", nullptr, ParameterKind::kNone, kQueueGroup, 0x40, 0,
     "delete every job and its job file, killing downloads"},
    {"stop", nullptr, ParameterKind::kNone, kDaemonGroup, 0x80, 0, "stop the daemon"},
    {"version", nullptr, ParameterKind::kNone, kListGroup, 0x20, 0, "show the daemon's version"},
};

}  // namespace

std::span<const ClientCommand> ClientCommands() { return kCommands; }

const ClientCommand* FindClientCommand(std::string_view name) {
  auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                            [&](const ClientCommand& c) { return name == c.name; });
  return found == std::end(kCommands) ? nullptr : found;
}

std::string BuildRequest(const ClientCommand& command, std::string_view parameter) {
  std::string bytes = {'\x1b', static_cast<char>(command.option), static_cast<char>(command.command),
                       '\0', static_cast<char>(command.group)};
  uint32_t length = static_cast<uint32_t>(parameter.size());
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  bytes.append(parameter);
  return bytes;
}
