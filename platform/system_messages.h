// The system's message text for a result code.
//
// Plays the role of the OS/2 system message file: short English texts of our
// own, one line each, ending in CR LF. Every code gets a text; a code the table
// does not name gets a generic line that names the number. Re-entrant.
#pragma once

#include <string>

#include "platform/os_error.h"

// Name of the message file the daemon reports when no text can be formed.
constexpr const char* kSystemMessageFile = "OSO001.MSG";

// Writes the text for `code` into `text`. Answers 0, or a non-zero code when no
// text could be formed at all.
[[nodiscard]] ApiRet GetSystemMessage(ApiRet code, std::string& text);
