// The system's users and groups, as far as the daemon needs them: a group
// named in the configuration and whether this process may hand files to it,
// the login name of a user id and the daemon's own user id. Re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os_error.h"

// The id of the group with this name: 0, or ERROR_FILE_NOT_FOUND when there
// is none.
[[nodiscard]] ApiRet GroupIdByName(const std::string& name, uint32_t& gid);
// Whether this process may give a file of its own to the group: it runs as
// root, or the group is its own or one of its supplementary groups.
bool ProcessMayUseGroup(uint32_t gid);

// The login name of `uid`, or none when the system knows no such user.
std::optional<std::string> UserNameOf(uint32_t uid);
// Whether the system knows a user of this login name.
bool LoginNameExists(const std::string& name);
// The user id of a login name, or none when the system knows no such user.
std::optional<uint32_t> UserIdByName(const std::string& name);

// While one lives, UserIdByName on its thread answers a name it has already
// looked up from what it found then: one run of a job asks for its user
// several times, and each look-up may read several user databases. Made on
// the stack of a run, so that no answer outlives it; one at a time per thread.
class UserLookupMemo {
 public:
  UserLookupMemo();
  ~UserLookupMemo();
  UserLookupMemo(const UserLookupMemo&) = delete;
  UserLookupMemo& operator=(const UserLookupMemo&) = delete;

 private:
  friend std::optional<uint32_t> UserIdByName(const std::string& name);
  UserLookupMemo* outer_;
  std::string name_;
  std::optional<uint32_t> uid_;
  bool known_ = false;  // name_ has been looked up
};
// The user id the daemon runs as (its effective user id).
uint32_t DaemonUserId();
