// The SHA256 of a downloaded file, in lower-case hexadecimal, read without
// following a link (libsodium's SHA-256). Re-entrant.
#pragma once

#include <string>

#include "platform/os_error.h"

[[nodiscard]] ApiRet FileSha256(const std::string& path, std::string& hex);
