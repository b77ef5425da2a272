// Texts from outside (job file names, URLs, configuration lines, error lines
// of other programs, hook answers) as the log shows them: every control byte
// (0x00 to 0x1F and 0x7F: CR, LF, ESC, ...) written as "\xHH", so that such a
// text can neither start a line of its own nor send terminal escapes to
// whoever reads the log; bytes from 0x20 up (code page 866 letters included)
// stay as they are. A URL also has the password of its user part masked.
// Re-entrant; the log writer's callers use these for every outside text.
#pragma once

#include <string>
#include <string_view>

// `text` with its control bytes escaped.
std::string LogSafe(std::string_view text);

// `text` (a URL, or a command line that holds URLs) with the password of
// every "scheme://user:password@host" replaced by "***", for texts that
// others read (the event log, listings, mails).
std::string MaskUrlPasswords(std::string_view text);

// `url` (or any text that holds URLs, such as a command line) with the
// password of every "scheme://user:password@host" shown as "***", and its
// control bytes escaped.
std::string LogSafeUrl(std::string_view url);
