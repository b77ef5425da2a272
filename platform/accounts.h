// The system's users and groups, as far as the daemon needs them: a group
// named in the configuration and whether this process may hand files to it,
// the login name of a user id and the daemon's own user id. Re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// What look-ups of login names answered, the users found and the names the
// system does not know alike, each for kUserMemoMs from the look-up: a
// daemon that runs many downloads for a few users asks the user databases
// (several files, systemd's userdb among them) once in a while instead of
// several times per download. A user made or removed is seen within that
// time. At most kUserMemoNames names are kept; a full memo starts anew.
// Thread-safe.
class UserLookupMemo {
 public:
  static constexpr uint64_t kUserMemoMs = 30000;
  static constexpr size_t kUserMemoNames = 4096;

  UserLookupMemo();
  ~UserLookupMemo();
  UserLookupMemo(const UserLookupMemo&) = delete;
  UserLookupMemo& operator=(const UserLookupMemo&) = delete;

 private:
  friend std::optional<uint32_t> UserIdByName(const std::string& name);
  struct State;
  std::unique_ptr<State> state_;
};

// While one lives, UserIdByName on its thread answers from `memo` (and
// stores what it looks up there); one at a time per thread, nested ones
// restore the outer one.
class UserLookupScope {
 public:
  explicit UserLookupScope(UserLookupMemo& memo);
  ~UserLookupScope();
  UserLookupScope(const UserLookupScope&) = delete;
  UserLookupScope& operator=(const UserLookupScope&) = delete;

 private:
  UserLookupMemo* outer_;
};
// The user id the daemon runs as (its effective user id).
uint32_t DaemonUserId();
