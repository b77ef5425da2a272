// The name tables of the job enumerations and the look-ups built on them.
#include "daemon/queue/job.h"

// The entry without a name closes the table, so a new key goes before it. Its number 7 is taken,
// which is why SHA256 has 8.
const NameId kJobKeyTable[] = {
    {0, "User"}, {1, "URL"}, {2, "Path"}, {3, "EMail"}, {4, "Confirm"}, {5, "Action"}, {6, "Desc"}, {8, "SHA256"}, {7, nullptr},
};
const NameId kPathModeTable[] = {{0, "none"}, {1, "User"}, {2, "EMail"}, {3, nullptr}};
const NameId kConfirmModeTable[] = {{0, "none"}, {1, "EMail"}, {2, "Yes"}, {3, nullptr}};
const NameId kJobActionTable[] = {{0, "none"}, {1, "Delete"}, {2, "Move"}, {3, "MoveDate"}, {4, nullptr}};
// The first entry doubles as the answer for an unknown status, so its place matters: 42 reads as
// "all_jobs".
const NameId kJobStatusTable[] = {
    {-1, "all_jobs"}, {0, "passive"}, {1, "active"}, {2, "exited"}, {3, "suspended"}, {4, "holded"}, {5, nullptr},
};
const NameId kJobCommandTable[] = {
    {0, "NONE"}, {1, "DELETE"}, {2, "HOLD"}, {3, "UNHOLD"}, {4, "ACTIVE"}, {5, nullptr},
};

namespace {

// Value to name; a value no entry has gives the first entry's name.
const char* NameOrFirst(const NameId* table, int32_t id) {
  // No name comes back for a number the table lacks, nor for the closing entry's own.
  const char* name = LookupIdName(table, id);
  return name ? name : table[0].name;
}

}  // namespace

const char* JobStatusName(JobStatus status) { return NameOrFirst(kJobStatusTable, static_cast<int32_t>(status)); }
const char* JobCommandName(JobCommand command) {
  return NameOrFirst(kJobCommandTable, static_cast<int32_t>(command));
}
const char* JobActionName(JobAction action) { return NameOrFirst(kJobActionTable, static_cast<int32_t>(action)); }
const char* PathModeName(PathMode mode) { return NameOrFirst(kPathModeTable, static_cast<int32_t>(mode)); }
const char* ConfirmModeName(ConfirmMode mode) {
  return NameOrFirst(kConfirmModeTable, static_cast<int32_t>(mode));
}
// The key table alone answers no name for a value it does not have.
const char* JobKeyName(JobKey key) { return LookupIdName(kJobKeyTable, static_cast<int32_t>(key)); }

// An unknown name must stay distinct from real keys, so it gives NotAKey.
JobKey JobKeyByName(std::string_view name) {
  return static_cast<JobKey>(LookupNameId(kJobKeyTable, name, true));
}
// NONE is a command name itself, so an unknown one such as "STOP" gives NotACommand instead.
JobCommand JobCommandByName(std::string_view name) {
  return static_cast<JobCommand>(LookupNameId(kJobCommandTable, name, true));
}
// Here, and for the two modes below, an unknown name gives the first entry: "burn" becomes None.
JobAction JobActionByName(std::string_view name) {
  return static_cast<JobAction>(LookupNameId(kJobActionTable, name, false));
}
PathMode PathModeByName(std::string_view name) {
  return static_cast<PathMode>(LookupNameId(kPathModeTable, name, false));
}
ConfirmMode ConfirmModeByName(std::string_view name) {
  return static_cast<ConfirmMode>(LookupNameId(kConfirmModeTable, name, false));
}
