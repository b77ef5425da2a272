#include "daemon/config/text_helpers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "daemon/messages/message_catalog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/module_info.h"

namespace {

bool IsLineBlank(unsigned char c) { return c >= 1 && c <= 32; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
bool IsWordBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the first byte after the last separator.
size_t FileNameStart(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Local calendar time of `time` in the zone last read from TZ.
bool LocalTimeNow(int32_t time, std::tm& out) {
  std::time_t t = time;
  return localtime_r(&t, &out) != nullptr;
}

// Local calendar time of `time`, in the zone TZ names now.
bool LocalTime(int32_t time, std::tm& out) { return LocalCalendarTime(time, out); }

// "%d-%m-%Y_%H:%M:%S " of `local` into `out` (room for 64); its length, 0
// when it cannot be formed. Four-digit years are written digit by digit, any
// other year by strftime.
size_t FormatTimeStamp(const std::tm& local, char* out) {
  const int year = local.tm_year + 1900;
  if (year < 1000 || year > 9999) return std::strftime(out, 64, "%d-%m-%Y_%H:%M:%S ", &local);
  const int parts[] = {local.tm_mday, local.tm_mon + 1, year / 100, year % 100,
                       local.tm_hour, local.tm_min,     local.tm_sec};
  const char after[] = {'-', '-', 0, '_', ':', ':', ' '};
  char* p = out;
  for (size_t i = 0; i < 7; ++i) {
    *p++ = static_cast<char>('0' + parts[i] / 10);
    *p++ = static_cast<char>('0' + parts[i] % 10);
    if (after[i] != 0) *p++ = after[i];
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

unsigned char LowerCase866(unsigned char c) {
  if (c >= 0x41 && c <= 0x5A) return c + 0x20;
  if (c >= 0x80 && c <= 0x8F) return c + 0x20;
  if (c >= 0x90 && c <= 0x9F) return c + 0x50;
  if (c == 0xF0) return 0xF1;
  return c;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  // A text that has ended reads as NUL, as it would in the stored texts.
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = i < a.size() ? LowerCase866(static_cast<unsigned char>(a[i])) : 0;
    int cb = i < b.size() ? LowerCase866(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb) return ca - cb;
  }
  return 0;
}

bool NextLine(std::string_view& rest, std::string_view& line, std::string_view commentChars) {
  line = {};
  // Looked up per byte: the comment characters, and what ends a line's text.
  // A NUL ends the whole text where the scan meets it, so a call looks at no
  // more than the line it answers.
  std::array<bool, 256> comment{};
  for (char c : commentChars) comment[static_cast<unsigned char>(c)] = true;
  comment['\0'] = false;
  std::array<bool, 256> ends = comment;
  ends['\r'] = ends['\n'] = ends['\0'] = true;
  auto isComment = [&](char c) { return comment[static_cast<unsigned char>(c)]; };
  size_t i = 0;
  for (;;) {
    // Line breaks are blanks too, so this also skips empty lines.
    while (i < rest.size() && IsLineBlank(static_cast<unsigned char>(rest[i]))) ++i;
    if (i == rest.size() || rest[i] == '\0') {
      rest = {};
      return false;
    }
    if (!isComment(rest[i])) break;
    while (i < rest.size() && !IsLineBreak(rest[i]) && rest[i] != '\0') ++i;
  }
  size_t last = i;
  while (last < rest.size() && !ends[static_cast<unsigned char>(rest[last])]) ++last;
  size_t end = last;
  if (last < rest.size() && rest[last] != '\0') {
    while (end > i && IsLineBlank(static_cast<unsigned char>(rest[end - 1]))) --end;
  }
  line = rest.substr(i, end - i);
  // After a NUL nothing is read any more.
  rest = last < rest.size() && rest[last] == '\0' ? std::string_view() : rest.substr(end);
  return true;
}

bool NextWord(std::string_view line, int n, std::string_view& word) {
  word = {};
  if (line.empty() || n < 1) return false;
  auto skipBlanks = [&](size_t pos) {
    while (pos < line.size() && IsWordBlank(line[pos])) ++pos;
    return pos;
  };
  auto findEnd = [&](size_t pos) {
    while (pos < line.size() && !IsWordBlank(line[pos])) ++pos;
    return pos;  // line.size() when no blank follows
  };
  size_t start = skipBlanks(0);
  size_t end = findEnd(start);
  for (int i = 1; i < n; ++i) {
    if (end == line.size()) return false;
    start = skipBlanks(end);
    end = findEnd(start);
  }
  word = line.substr(start, end - start);
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, ApiRet& rc) {
  File file;
  rc = file.open(path, OpenAction::kExistingOnly, OpenAccess::kRead);
  uint64_t size = 0;
  if (rc == NO_ERROR) {
    // The open has looked at the file already.
    if (std::optional<uint64_t> known = file.sizeAtOpen()) {
      size = *known;
    } else {
      rc = file.size(size);
    }
  }
  std::string text;
  if (rc == NO_ERROR && size > text.max_size()) rc = ERROR_NOT_ENOUGH_MEMORY;
  if (rc == NO_ERROR) {
    try {
      text.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      rc = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  size_t done = 0;
  while (rc == NO_ERROR && done < text.size()) {
    size_t got = 0;
    rc = file.read(text.data() + done, text.size() - done, got);
    if (got == 0) break;  // the file shrank while it was read
    done += got;
  }
  if (rc != NO_ERROR) return std::nullopt;
  text.resize(done);
  return text;
}

std::optional<std::string> JoinPath(const std::optional<std::string>& base, std::string_view name) {
  bool absolute = !name.empty() && IsSeparator(name.front());
  std::string path;
  if (!base || base->empty() || absolute) {
    path = name;
  } else {
    path = *base;
    if (!IsSeparator(path.back())) path += '/';
    path += name;
  }
  std::string full;
  if (FullPathName(path, full, kMaxPath) != NO_ERROR) return std::nullopt;
  return full;
}

std::string ReplaceExtension(std::string_view path, const char* extension) {
  size_t nameStart = FileNameStart(path);
  size_t dot = path.rfind('.');
  size_t cut = dot != std::string_view::npos && dot >= nameStart ? dot : path.size();
  std::string result(path.substr(0, cut));
  result += extension;
  return result;
}

std::string ModulePathWithExtension(const char* extension) {
  std::string module;
  (void)QueryModuleName(module);  // an unreadable name leaves the bare extension
  return ReplaceExtension(module, extension);
}

std::string ModuleDirectory() {
  std::string module;
  (void)QueryModuleName(module);
  return module.substr(0, FileNameStart(module));
}

namespace {

// True when a directory (not a file) is at the path.
bool DirectoryExists(const std::string& path) {
  uint64_t size = 0;
  return QueryPathExists(path) == NO_ERROR && QueryFileSize(path, size) != NO_ERROR;
}

}  // namespace

ApiRet MakeDirs(const std::string& path, bool isDirectory) {
  std::string full;
  if (ApiRet rc = FullPathName(path, full, kMaxPath); rc != NO_ERROR) return rc;
  if (!isDirectory) {
    size_t slash = full.rfind('/');
    full.resize(slash == std::string::npos || slash == 0 ? 1 : slash);
  }
  for (size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
    (void)CreateDir(full.substr(0, slash));
  }
  ApiRet rc = CreateDir(full);
  // The platform answers "access denied" for a directory that exists, but
  // also for a file in the way or a real denial: only the first is success.
  if (rc == ERROR_ACCESS_DENIED && DirectoryExists(full)) return NO_ERROR;
  return rc;
}

ApiRet RenameExtension(const std::string& path, const char* extension) {
  std::string target = ReplaceExtension(path, extension);
  ApiRet rc = target.size() > kMaxPath ? ERROR_FILENAME_EXCED_RANGE : MoveFile(path, target);
  return rc;
}

void Unquote(std::string& text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
}

void SlashesForward(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

void AppendTimeStamp(std::string& text, int32_t time, bool keepBlank) { TimeStamps().append(text, time, keepBlank); }

TimeStamps::TimeStamps() { FollowTimeZone(); }

const TimeStamps::Stamp& TimeStamps::stamp(int32_t time) {
  for (const Stamp& kept : kept_) {
    if (kept.length != 0 && kept.time == time) return kept;
  }
  Stamp& made = kept_[next_];
  next_ = (next_ + 1) % kKept;
  std::tm local{};
  char text[64];
  size_t n = LocalTimeNow(time, local) ? FormatTimeStamp(local, text) : 0;
  made.time = time;
  made.length = static_cast<uint8_t>(n <= sizeof made.text ? n : 0);
  std::copy(text, text + made.length, made.text);
  return made;
}

char* TimeStamps::write(char* out, int32_t time, bool keepBlank) {
  constexpr size_t kUsual = 20;  // four-digit years
  const Stamp& made = stamp(time);
  if (made.length == 0) return out;
  // A copy of constant size is a few moves rather than a copy loop.
  if (made.length == kUsual) {
    std::memcpy(out, made.text, kUsual);
  } else {
    std::memcpy(out, made.text, made.length);
  }
  out += made.length;
  if (!keepBlank) out[-1] = '\n';
  return out;
}

void TimeStamps::append(std::string& text, int32_t time, bool keepBlank) {
  char stamp[kRoom];
  text.append(stamp, write(stamp, time, keepBlank));
}

std::string DateDirName(const std::optional<std::string>& formatSetting, ApiRet& rc) {
  constexpr size_t kMaxDateName = 49;
  rc = NO_ERROR;
  const char* fallback = *MessageText(81) ? MessageText(81) : "%Y%m%d";
  const char* format = formatSetting ? formatSetting->c_str() : fallback;
  std::tm local{};
  if (!LocalTime(CalendarTime(), local)) return {};
  char name[kMaxDateName + 1];
  size_t n = std::strftime(name, sizeof name, format, &local);
  if (n == 0) {
    // No usable name (too long for its buffer, or empty): the default format
    // then, so that the file still lands in a dated directory.
    if (*format) rc = ERROR_FILENAME_EXCED_RANGE;
    n = std::strftime(name, sizeof name, fallback, &local);
  }
  return std::string(name, n);
}

std::optional<std::string> SafePathPart(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string part(text);
  for (char& ch : part) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) ch = '_';
  }
  return part;
}

bool IsSafePathComponent(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::optional<std::string> part = SafePathPart(*value);
  return part && *part == *value;
}

uint16_t ParseNumber16(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;  // wraps: only the low 16 bits are kept anyway
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return static_cast<uint16_t>(negative ? 0u - value : value);
}
