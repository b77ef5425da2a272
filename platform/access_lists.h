// Access lists (POSIX ACLs) that keep a delivered download to its user: the
// file, or a folder of the service's own, is opened without following a
// link and given, through its descriptor, an entry that lets one user read
// it (and enter a folder), and nothing for its group or for others: the
// group of the folders the service shares with its submitters is all of
// them. The owner keeps what it had. A folder also gets the same entries as
// its default, so that what is made in it later starts out as private.
// Re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os_error.h"

class DirHandle;
class File;

// The open regular file (opened as File::openPlaced opens one: never
// through a link, never a FIFO): its owner's bits stay, `uid` may read it,
// its group and others nothing. ERROR_NOT_SUPPORTED where the file system
// keeps no access lists.
[[nodiscard]] ApiRet KeepOpenFileToUser(const File& file, uint32_t uid);
// The same for an open folder that this process owns, with read and enter
// for `uid`, and as the folder's default; ERROR_ACCESS_DENIED for a folder
// of someone else (a user's own folder is theirs to share).
[[nodiscard]] ApiRet KeepFolderToUser(const DirHandle& folder, uint32_t uid);

// The user that the access list of the regular file `name` in `folder`
// names (as KeepOpenFileToUser gave it); none for a file without such an entry,
// a missing file, a link or anything but a regular file.
std::optional<uint32_t> UserFileIsKeptTo(const DirHandle& folder, const std::string& name);
