#include "daemon/log/log.h"

#include <locale.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "daemon/messages/message_catalog.h"
#include "platform/clock.h"
#include "platform/semaphores.h"
#include "platform/system_messages.h"

namespace {

// The text of a line: 16383 characters and the NUL. A longer text is cut at
// 16383 bytes; the line still ends with CR LF.
constexpr size_t kLogTextSize = 16384;
constexpr size_t kStampSize = LogStamp::kSize;
constexpr size_t kCodeSize = 16;   // " [4294967295] " with its NUL
constexpr char kLineEnd[] = "\r\n";

std::atomic<int> gEchoes{0};  // LogEcho objects alive

// One whole line, assembled before it is written: a single write keeps it in
// one piece.
struct LogLine {
  char bytes[kStampSize + kCodeSize + kLogTextSize + sizeof kLineEnd];
  size_t length = 0;
};

// Length actually stored by an snprintf-style call into `size` bytes.
size_t Stored(int formatted, size_t size) {
  if (formatted <= 0 || size == 0) return 0;
  return static_cast<size_t>(formatted) < size ? static_cast<size_t>(formatted) : size - 1;
}

// Month names in the log are always the C locale's (Jan to Dec), whatever
// locale the process or an embedded interpreter has set.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Forms the stamp of this second into `stamp`, unless it holds it already.
void FormStamp(LogStamp& stamp) {
  const int64_t now = CalendarTime();
  const uint64_t zoneReads = FollowTimeZone();
  if (stamp.second == now && stamp.zoneReads == zoneReads) return;
  stamp.second = -1;
  stamp.length = 0;
  const char* format = MessageText(68);
  struct tm local;
  if (*format == '\0' || !LocalCalendarTime(now, local)) return;
  locale_t c = CLocale();
  // 0 when the stamp did not fit: then it contributes nothing.
  stamp.length = c ? strftime_l(stamp.text, kStampSize, format, &local, c) : strftime(stamp.text, kStampSize, format, &local);
  stamp.second = now;
  stamp.zoneReads = zoneReads;
}

void AppendStamp(LogLine& line, LogStamp& stamp) {
  FormStamp(stamp);
  std::memcpy(line.bytes + line.length, stamp.text, stamp.length);
  line.length += stamp.length;
}

void AppendCode(LogLine& line, uint32_t code) {
  const char* format = MessageText(70);
  if (*format == '\0') return;
  line.length += Stored(std::snprintf(line.bytes + line.length, kCodeSize, format, code), kCodeSize);
}

void AppendText(LogLine& line, const char* format, va_list args) {
  if (format == nullptr) return;
  line.length +=
      Stored(std::vsnprintf(line.bytes + line.length, kLogTextSize, format, args), kLogTextSize);
}

// Assembles a whole line; answers where its stamp ends.
size_t FormatLine(LogLine& line, LogStamp& last, uint32_t code, const char* format, va_list args) {
  AppendStamp(line, last);
  const size_t stamp = line.length;
  AppendCode(line, code);
  AppendText(line, format, args);
  std::memcpy(line.bytes + line.length, kLineEnd, sizeof kLineEnd - 1);
  line.length += sizeof kLineEnd - 1;
  return stamp;
}

// Copies the line without its stamp and CR LF to standard error while a
// LogEcho lives.
void Echo(const LogLine& line, size_t stamp) {
  if (gEchoes.load() == 0) return;
  // " [128] text" without its CR LF; the journal stamps lines itself.
  const size_t from = stamp < line.length && line.bytes[stamp] == ' ' ? stamp + 1 : stamp;
  std::fwrite(line.bytes + from, 1, line.length - 2 - from, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string FormatLineOf(uint32_t code, const char* format, ...) {
  auto line = std::make_unique<LogLine>();
  LogStamp stamp;
  va_list args;
  va_start(args, format);
  FormatLine(*line, stamp, code, format, args);
  va_end(args);
  return std::string(line->bytes, line->length);
}

}  // namespace

Logger::Logger(MutexSem& mutex, std::string file) : mutex_(mutex), file_(std::move(file)) {}

Logger::~Logger() = default;

void Logger::setFile(std::string file) {
  SemLock lock(mutex_);
  if (file == file_) return;
  file_ = std::move(file);
  open_.close();
}

std::string Logger::file() const {
  SemLock lock(mutex_);
  return file_;
}

void Logger::writeV(uint32_t code, const char* format, va_list args) {
  SemLock lock(mutex_);
  if (file_.empty()) return;
  // On the stack: the log must work when memory runs out.
  LogLine line;
  const size_t stamp = FormatLine(line, stamp_, code, format, args);
  // At the end of the log the line lands in one piece even when another
  // program appends to the same log; a full disk loses the whole line and
  // nothing else.
  uint64_t before = 0;
  if (const ApiRet rc = open_.follow(file_, before); rc != NO_ERROR) {
    std::fprintf(stderr, "%s: %u\n", file_.c_str(), static_cast<unsigned>(rc));
  } else {
    (void)open_.append(line.bytes, line.length, before);
  }
  Echo(line, stamp);
}

void WriteLog(Logger& log, uint32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.writeV(code, format, args);
  va_end(args);
}

void ReportOsError(Logger& log, uint32_t code, const char* format, ...) {
  if (log.file().empty()) return;
  char text[kLogTextSize];
  size_t length = 0;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    length = Stored(std::vsnprintf(text, sizeof text, format, args), sizeof text);
    va_end(args);
    length += Stored(std::snprintf(text + length, sizeof text - length, ": "), sizeof text - length);
  }
  std::string message;
  ApiRet rc = GetSystemMessage(code, message);
  if (rc != NO_ERROR) {
    WriteLog(log, code, MessageText(72), kSystemMessageFile, static_cast<long>(code),
             static_cast<long>(rc));
    return;
  }
  size_t room = sizeof text - length - 1;
  size_t take = message.size() < room ? message.size() : room;
  std::memcpy(text + length, message.data(), take);
  text[length + take] = '\0';
  WriteLog(log, code, "%s", text);
}

LogEcho::LogEcho() { ++gEchoes; }
LogEcho::~LogEcho() { --gEchoes; }

std::string FormatLogLine(uint32_t code, const std::string& text) { return FormatLineOf(code, "%s", text.c_str()); }
