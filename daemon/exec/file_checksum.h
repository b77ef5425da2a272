// The SHA256 of a downloaded file, in lower-case hexadecimal, read without
// following a link (libsodium's SHA-256), through the descriptor the
// run opened it with. Re-entrant.
#pragma once

#include <string>

#include "platform/os_error.h"

class File;

// The file is read from its start.
[[nodiscard]] ApiRet FileSha256(File& file, std::string& hex);
