// The system's groups, as far as the daemon needs them: a group named in the
// configuration, and whether this process may hand files to it. Re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_error.h"

// The id of the group with this name: 0, or ERROR_FILE_NOT_FOUND when there
// is none.
[[nodiscard]] ApiRet GroupIdByName(const std::string& name, uint32_t& gid);
// Whether this process may give a file of its own to the group: it runs as
// root, or the group is its own or one of its supplementary groups.
bool ProcessMayUseGroup(uint32_t gid);
