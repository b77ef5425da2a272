// Text and file helpers shared by the configuration reader, the job file
// readers, the command builder and delivery.
//
// Texts are code page 866 bytes. Every helper is re-entrant; ReadWholeFile and
// RenameExtension report their failures into the current log themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"

// Case-insensitive comparison folding A-Z and the code page 866 Cyrillic
// letters: 0 when equal, else the difference of the first differing folded
// bytes (as unsigned bytes).
int CompareNoCase(std::string_view a, std::string_view b);
unsigned char LowerCase866(unsigned char c);
inline bool EqualNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// Line splitter of the daemon's text files. Skips blanks (bytes 1 to 32) and
// empty lines; with comment characters a comment runs to the end of its line.
// A line that stops at a line break or comment loses its trailing blanks; the
// last line of the text, when nothing follows it, keeps them. A NUL byte ends
// the text. `rest` is advanced past the line. Answers false at the end of the
// text.
bool NextLine(std::string_view& rest, std::string_view& line, std::string_view commentChars);

// Word n (1 or more) of a line; words are separated by spaces and tabs. The
// word is a view into `line`; a line ending in blanks yields an empty last
// word. Answers false when there is no word n.
bool NextWord(std::string_view line, int n, std::string_view& word);

// The whole file, or none with the failure in `rc` (the caller reports it,
// with the file's name).
std::optional<std::string> ReadWholeFile(const std::string& path, ApiRet& rc);

// `name` taken relative to `base` (unchanged when absolute or base is empty),
// as a full path name; none when the result would exceed kMaxPath or no full
// name can be formed (the caller reports it).
std::optional<std::string> JoinPath(const std::optional<std::string>& base, std::string_view name);

// `path` with the extension of its file name (the part after the last ".")
// replaced by `extension`, which includes the dot; a name without extension
// just gets it.
std::string ReplaceExtension(std::string_view path, const char* extension);

// The executable's full name with its extension replaced by `extension` (which
// includes the dot), and the executable's directory ending in "/".
std::string ModulePathWithExtension(const char* extension);
std::string ModuleDirectory();

// Creates every missing directory of `path` (the path itself when
// `isDirectory`, else the directory that holds the file). 0 also when the
// directory exists already; a file in its place is an error. Reports nothing.
[[nodiscard]] ApiRet MakeDirs(const std::string& path, bool isDirectory);

// Renames the file to the same name with `extension` in place of its own,
// never replacing a file. Reports nothing.
[[nodiscard]] ApiRet RenameExtension(const std::string& path, const char* extension);

// Removes one pair of enclosing double quotes or apostrophes.
void Unquote(std::string& text);
// Every "\" becomes "/".
void SlashesForward(std::string& text);
// Appends the local time of `time` as "%d-%m-%Y_%H:%M:%S " (20 characters);
// without keepBlank the final blank becomes a line feed.
void AppendTimeStamp(std::string& text, int32_t time, bool keepBlank);

// The same stamps for the many lines of one listing: the zone is read from TZ
// once, when the stamps are made, and the few most recent times are not
// converted again (jobs taken in by one scan share their times).
class TimeStamps {
 public:
  static constexpr size_t kRoom = 64;  // the most bytes one stamp takes

  TimeStamps();
  void append(std::string& text, int32_t time, bool keepBlank);
  // Writes the stamp at `out`, which has room for kRoom bytes; answers the
  // end of what it wrote.
  char* write(char* out, int32_t time, bool keepBlank);

 private:
  struct Stamp {
    int32_t time = 0;
    uint8_t length = 0;  // 0: not filled
    char text[kRoom - 1];
  };
  const Stamp& stamp(int32_t time);

  static constexpr size_t kKept = 4;
  Stamp kept_[kKept];
  size_t next_ = 0;
};
// The current local time formatted by the FormatDirDate setting (at most 49
// characters; none: the default format). A format whose result does not fit
// (or is empty) gives the default format's name and, unless the format is
// empty, ERROR_FILENAME_EXCED_RANGE in `rc` for the caller to report with the
// format; else `rc` is NO_ERROR.
std::string DateDirName(const std::optional<std::string>& format, ApiRet& rc);

// The one rule by which a text from outside (a decoded URL segment, a field
// of a job file, a feed entry or a web form) becomes one component of a path.
// Every "/", "\" and control byte (below 0x20, 0x7F) is written as "_", so
// the part can name nothing outside its directory; none when no part can be
// made of it: empty, ".", "..", or holding a NUL. (Whether the path it goes
// into fits is the caller's check.)
std::optional<std::string> SafePathPart(std::string_view text);

// True for a value that may become one path component as it stands: present
// and SafePathPart leaves it as it is.
bool IsSafePathComponent(const std::optional<std::string>& value);

// Signed decimal at the start of the text (leading blanks, optional sign,
// digits), kept in its low 16 bits; no digits give 0.
uint16_t ParseNumber16(std::string_view text);
