// Annalyx: prints the daemon's history file as text, one block per record,
// or with options (viewer_options.h) as JSON or CSV and filtered.
//
//   Annalyx path
//   Annalyx --version
//
// Exit code 255 without an argument or when nothing exists at the path, 0 in
// every other case. With options: 0 done, 1 the file is missing, unreadable or
// no history file, 2 the options are wrong; the reason on standard error.
// The file is only read: never locked, changed or created. The block texts
// are code page 866, JSON and CSV are UTF-8. History files can be long, so records are read
// in large chunks and their text is assembled in one large output buffer.

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/history/history_record.h"
#include "platform/files.h"
#include "viewer/record_filter.h"
#include "viewer/record_formats.h"
#include "viewer/viewer_options.h"

namespace {

// "Use: Annalyx.exe [path\]fileName.ext\n  fileName.ext - имя файла истории, у меня это Qarvel.hst\n"
constexpr char kUsage[] =
    "Use: Annalyx.exe [path\\]fileName.ext\n  fileName.ext - \xA8\xAC\xEF \xE4\xA0\xA9\xAB\xA0 "
    "\xA8\xE1\xE2\xAE\xE0\xA8\xA8, \xE3 \xAC\xA5\xAD\xEF \xED\xE2\xAE Qarvel.hst\n";
// "Файл не найден: %s\n"
constexpr char kNotFound[] = "\x94\xA0\xA9\xAB \xAD\xA5 \xAD\xA0\xA9\xA4\xA5\xAD: %s\n";
constexpr char kOpenFailed[] = "%s: %lu\n";
// "Ошибка, указанный файл - не является файлом истории\n%s\n"
constexpr char kNotHistory[] =
    "\x8E\xE8\xA8\xA1\xAA\xA0, \xE3\xAA\xA0\xA7\xA0\xAD\xAD\xEB\xA9 \xE4\xA0\xA9\xAB - \xAD\xA5 "
    "\xEF\xA2\xAB\xEF\xA5\xE2\xE1\xEF \xE4\xA0\xA9\xAB\xAE\xAC \xA8\xE1\xE2\xAE\xE0\xA8\xA8\n%s\n";
// "Успешное завершение\n", "Удалено\n", "Не известно\n"
constexpr char kStatusCompleted[] =
    "\x93\xE1\xAF\xA5\xE8\xAD\xAE\xA5 \xA7\xA0\xA2\xA5\xE0\xE8\xA5\xAD\xA8\xA5\n";
constexpr char kStatusDeleted[] = "\x93\xA4\xA0\xAB\xA5\xAD\xAE\n";
constexpr char kStatusUnknown[] = "\x8D\xA5 \xA8\xA7\xA2\xA5\xE1\xE2\xAD\xAE\n";
constexpr char kSeparator[] = "=====================================================\n";

constexpr int kExitDone = 0;
constexpr int kExitUsage = 255;
// Exit codes with options.
constexpr int kExitNoHistory = 1;  // missing, unreadable or not a history file
constexpr int kExitBadOptions = 2;
constexpr size_t kChunkSize = 16384 * kHistoryRecordSize;  // whole records only
constexpr size_t kOutputSize = 1 << 20;

// Standard output through one large buffer.
class Output {
 public:
  Output() : buffer_(new char[kOutputSize]) {}
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(const char* data, size_t size) {
    if (used_ + size > kOutputSize) {
      flush();
      if (size > kOutputSize) {
        std::fwrite(data, 1, size, stdout);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }
  template <size_t N>
  void put(const char (&text)[N]) { put(text, N - 1); }
  void putBlanks(size_t count) {
    static constexpr char kBlanks[] = "                      ";
    put(kBlanks, count < sizeof kBlanks - 1 ? count : sizeof kBlanks - 1);
  }
  void putUnsigned(uint64_t value) {
    char digits[20];
    size_t n = sizeof digits;
    do {
      digits[--n] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    put(digits + n, sizeof digits - n);
  }
  void flush() {
    if (used_ > 0) std::fwrite(buffer_.get(), 1, used_, stdout);
    used_ = 0;
    std::fflush(stdout);
  }

 private:
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

// A time value as local "%d.%m.%Y %T". Consecutive records mostly repeat
// or barely change their times, so the last conversion is kept.
class LocalTimeText {
 public:
  void put(Output& out, int32_t value) {
    if (!valid_ || value != value_) convert(value);
    out.put(text_, length_);
  }

 private:
  void convert(int32_t value) {
    value_ = value;
    valid_ = true;
    length_ = 0;
    time_t t = value;
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return;
    int year = local.tm_year + 1900;
    if (year < 0 || year > 9999) {
      length_ = strftime(text_, sizeof text_, "%d.%m.%Y %T", &local);
      return;
    }
    const int parts[] = {local.tm_mday, local.tm_mon + 1, year / 100, year % 100,
                         local.tm_hour, local.tm_min,     local.tm_sec};
    const char* after = "..\0 ::";  // what follows each two-digit part
    char* p = text_;
    for (size_t i = 0; i < 7; ++i) {
      *p++ = static_cast<char>('0' + parts[i] / 10);
      *p++ = static_cast<char>('0' + parts[i] % 10);
      if (i < 6 && after[i] != '\0') *p++ = after[i];
    }
    length_ = static_cast<size_t>(p - text_);
  }

  int32_t value_ = 0;
  bool valid_ = false;
  char text_[64];
  size_t length_ = 0;
};

// "%.0f": whole seconds, rounded as printf rounds (to even on a tie).
void PutWholeSeconds(Output& out, double seconds) {
  if (std::isfinite(seconds) && std::fabs(seconds) < 9007199254740992.0) {  // 2^53
    double whole = std::nearbyint(seconds);
    if (std::signbit(whole)) out.put("-");
    out.putUnsigned(static_cast<uint64_t>(std::fabs(whole)));
    return;
  }
  char text[400];
  int n = std::snprintf(text, sizeof text, "%.0f", seconds);
  if (n > 0) out.put(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

// A text field left-aligned in brackets, padded with blanks to the field's
// width; the text ends at its NUL or at the end of the field.
void PutField(Output& out, const char* field, size_t width) {
  size_t length = strnlen(field, width);
  out.put("[");
  out.put(field, length);
  out.putBlanks(width - length);
  out.put("]\n");
}

class RecordPrinter {
 public:
  explicit RecordPrinter(Output& out) : out_(out) {}

  void print(const HistoryRecord& record) {
    out_.put("User     : ");
    PutField(out_, record.User, kHistoryUserSize);
    out_.put("BeginTime: ");
    begin_.put(out_, record.BeginTime);
    out_.put("\nEndTime  : ");
    end_.put(out_, record.EndTime);
    out_.put("\nTotalTime: ");
    PutWholeSeconds(out_, record.TotalTime);
    out_.put(" sec\nTotalLen : ");
    out_.putUnsigned(record.TotalLen);
    out_.put(" bytes\nStatus   : ");
    if (record.Status == kHistoryCompleted)
      out_.put(kStatusCompleted);
    else if (record.Status == kHistoryDeleted)
      out_.put(kStatusDeleted);
    else
      out_.put(kStatusUnknown);
    out_.put("File     : ");
    PutField(out_, record.File, kHistoryFileSize);
    out_.put(kSeparator);
  }

 private:
  Output& out_;
  LocalTimeText begin_;
  LocalTimeText end_;
};

enum class ListingEnd { kDone, kNotHistory, kReadError };

// Lists every whole record after the header that passes the filter; a
// trailing partial record ends the listing.
ListingEnd ListHistory(File& file, Output& out, RecordFormat format, const RecordFilter& filter) {
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[kChunkSize]);
  RecordPrinter printer(out);
  std::string text;
  bool header = true;
  bool first = true;
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    ApiRet rc = file.read(chunk.get(), kChunkSize, got);
    total += got;
    for (size_t at = 0; at + kHistoryRecordSize <= got; at += kHistoryRecordSize) {
      if (header) {
        header = false;
        if (!IsHistoryHeader(chunk.get() + at)) return ListingEnd::kNotHistory;
        if (format != RecordFormat::kBlocks) {
          text = FormatOpening(format);
          out.put(text.data(), text.size());
        }
        continue;
      }
      const HistoryRecord record = DecodeHistoryRecord(chunk.get() + at);
      if (!filter.passes(record)) continue;
      if (format == RecordFormat::kBlocks) {
        printer.print(record);
      } else {
        text.clear();
        AppendRecord(format, record, first, text);
        out.put(text.data(), text.size());
      }
      first = false;
    }
    if (rc != NO_ERROR) return ListingEnd::kReadError;
    if (got < kChunkSize) break;
  }
  if (format == RecordFormat::kBlocks) return ListingEnd::kDone;
  // An empty file is a history without records yet; a shorter piece of a
  // header is something else.
  if (header && total > 0) return ListingEnd::kNotHistory;
  if (header) {
    text = FormatOpening(format);
    out.put(text.data(), text.size());
  }
  text = FormatClosing(format, !first);
  out.put(text.data(), text.size());
  return ListingEnd::kDone;
}

// Opens the file for reading and asks for its size, which finds a path that
// cannot be read as a file.
ApiRet OpenHistory(File& file, const char* path) {
  ApiRet rc = file.open(path, OpenAction::kExistingOnly, OpenAccess::kRead);
  if (rc != NO_ERROR) return rc;
  uint64_t size = 0;
  return file.size(size);
}

// The classic command line: every problem is told on standard output and
// only a missing file ends with an exit code other than 0.
int RunClassic(const char* path) {
  if (QueryPathExists(path) != NO_ERROR) {
    std::printf(kNotFound, path);
    std::fputs(kUsage, stdout);
    return kExitUsage;
  }
  File file;
  ApiRet rc = OpenHistory(file, path);
  if (rc != NO_ERROR) {
    std::printf(kOpenFailed, path, static_cast<unsigned long>(rc));
    return kExitDone;
  }
  Output out;
  if (ListHistory(file, out, RecordFormat::kBlocks, RecordFilter{}) == ListingEnd::kNotHistory) {
    out.flush();
    std::printf(kNotHistory, path);
  }
  return kExitDone;
}

// With options every problem goes to standard error with an exit code of
// its own.
int RunWithOptions(const ViewerOptions& options) {
  const char* path = options.path.c_str();
  if (QueryPathExists(path) != NO_ERROR) {
    std::fprintf(stderr, "Annalyx: %s: no such file\n", path);
    return kExitNoHistory;
  }
  File file;
  ApiRet rc = OpenHistory(file, path);
  if (rc != NO_ERROR) {
    std::fprintf(stderr, "Annalyx: %s: cannot be read (error %lu)\n", path, static_cast<unsigned long>(rc));
    return kExitNoHistory;
  }
  Output out;
  switch (ListHistory(file, out, options.format, options.filter)) {
    case ListingEnd::kNotHistory:
      std::fprintf(stderr, "Annalyx: %s: not a history file\n", path);
      return kExitNoHistory;
    case ListingEnd::kReadError:
      out.flush();
      std::fprintf(stderr, "Annalyx: %s: read error\n", path);
      return kExitNoHistory;
    default:
      return kExitDone;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Annalyx %s\n", QARVEL_VERSION);
    return kExitDone;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kOptionsUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kOptionsHelp, stdout);
    return kExitDone;
  }
  tzset();
  ViewerOptions options;
  std::string error;
  if (!ParseViewerOptions(argc, argv, options, error)) {
    if (options.classic) {
      std::fputs(kUsage, stdout);
      return kExitUsage;
    }
    std::fprintf(stderr, "Annalyx: %s\n%s", error.c_str(), kOptionsUsage);
    return kExitBadOptions;
  }
  return options.classic ? RunClassic(options.path.c_str()) : RunWithOptions(options);
}
