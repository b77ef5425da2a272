// What the client makes of the JSON listing: tab-separated lines for shell
// pipelines, and the live view of the running downloads.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "client/control_client.h"
#include "common/json/iso_time.h"
#include "common/json/json_document.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kFields[] = {"id",  "user", "status", "count", "url",   "begin",  "end",  "pid",
                                   "bytes", "exit", "next",  "total", "speed", "eta", "reason", "http"};

// A field's text, or a number as written; empty for null.
std::string FieldText(const Json& job, const char* name) { return ScalarMember(job, name).value_or(""); }

// "2026-12-25T23:59:59Z" as seconds since 1970; none for anything else.
std::optional<int64_t> IsoSeconds(const std::string& text) {
  struct tm parts {};
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 || zone != 'Z')
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm takes the parts as UTC, as the Z says; mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&parts));
}

// One running download as the view keeps it between two listings.
struct Download {
  std::string user, url, begin;
  std::optional<int64_t> bytes;
  // The whole size and the time left, as the daemon tells them.
  std::optional<int64_t> total, eta;
  int64_t rate = 0;  // bytes per second: the daemon's measure, else over the last interval
  // Monotonic time, used only for the rate, so setting the calendar clock does not distort it.
  uint64_t seenMs = 0;
};

// 1023 gives "1023 B" and 1536 gives "1.5 KiB"; from TiB upwards the unit stays and the number
// grows.
std::string Size(std::optional<int64_t> bytes) {
  if (!bytes) return "-";
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(*bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

// 3725 gives "1:02:05". A begin later than the current time shows as zero.
std::string Clock(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::optional<int64_t> Integer(const Json& job, const char* name) {
  const Json* value = FindMember(job, name);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return value->get<int64_t>();
}

std::string OrEmpty(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : std::string(); }

// How far the download has come, in per cent of its whole size.
std::optional<int64_t> Percent(const Download& d) {
  if (!d.bytes || !d.total || *d.total <= 0) return std::nullopt;
  return std::min<int64_t>(100, *d.bytes * 100 / *d.total);
}

int64_t Elapsed(const Download& d, int64_t now) {
  std::optional<int64_t> begin = IsoSeconds(d.begin);
  return begin ? now - *begin : 0;
}

class DownloadView {
 public:
  explicit DownloadView(bool terminal) : terminal_(terminal) {}

  // Takes in one listing.
  void update(const Json& jobs) {
    const uint64_t nowMs = MonotonicMs();
    const int64_t now = CalendarTime();
    std::map<std::string, Download> next;
    for (const Json& job : jobs) {
      if (FieldText(job, "status") != "active") continue;
      const std::string id = FieldText(job, "id");
      Download d;
      d.user = FieldText(job, "user");
      d.url = FieldText(job, "url");
      d.begin = FieldText(job, "begin");
      d.bytes = Integer(job, "bytes");
      d.total = Integer(job, "total");
      d.eta = Integer(job, "eta");
      d.seenMs = nowMs;
      auto before = running_.find(id);
      const char* change = nullptr;
      if (before == running_.end() || before->second.begin != d.begin) {
        change = "started";
      } else {
        const Download& last = before->second;
        if (d.bytes && last.bytes && nowMs > last.seenMs)
          d.rate = (*d.bytes - *last.bytes) * 1000 / static_cast<int64_t>(nowMs - last.seenMs);
        if (d.bytes != last.bytes) change = "progress";
      }
      if (std::optional<int64_t> speed = Integer(job, "speed")) d.rate = *speed;
      if (change && !terminal_) line(now, id, change, d);
      next.emplace(id, std::move(d));
    }
    for (auto& [id, d] : running_) {
      if (next.count(id) != 0) continue;
      d.rate = 0;
      if (!terminal_) line(now, id, "ended", d);
    }
    running_ = std::move(next);
    if (terminal_) draw(now);
    std::fflush(stdout);
  }

 private:
  void line(int64_t now, const std::string& id, const char* change, const Download& d) {
    std::printf("%s\t%s\t%s\t%s\t%lld\t%lld\t%s\t%s\t%s\t%s\t%s\n", IsoTime(now).c_str(), TsvField(id).c_str(), change,
                OrEmpty(d.bytes).c_str(), static_cast<long long>(d.rate), static_cast<long long>(Elapsed(d, now)),
                TsvField(d.user).c_str(), TsvField(d.url).c_str(), OrEmpty(d.total).c_str(),
                OrEmpty(Percent(d)).c_str(), OrEmpty(d.eta).c_str());
  }

  void draw(int64_t now) {
    const size_t width = TerminalColumns(80);
    std::string screen = "\x1b[H\x1b[2J";
    screen += CutMiddle("QarvelCtl watch  " + IsoTime(now) + "  " + std::to_string(running_.size()) + " running",
                        width) + "\n";
    std::vector<WatchRow> rows;
    for (const auto& [id, d] : running_) {
      const std::optional<int64_t> percent = Percent(d);
      rows.push_back({TsvField(id), TsvField(d.user), Size(d.bytes), Size(d.total),
                      percent ? std::to_string(*percent) + "%" : "-", Size(d.rate) + "/s",
                      d.eta ? Clock(*d.eta) : "-", Clock(Elapsed(d, now)), TsvField(d.url)});
    }
    for (const std::string& row : WatchTable(rows, width)) screen += row + "\n";
    std::fwrite(screen.data(), 1, screen.size(), stdout);
  }

  bool terminal_;
  std::map<std::string, Download> running_;
};

}  // namespace

std::string TsvField(std::string_view text) { return EscapeControls(text, TextForm::kUtf8Field); }

std::string CutMiddle(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  constexpr std::string_view kCut = "...";
  if (width <= kCut.size()) return std::string(text.substr(0, width));
  const size_t head = (width - kCut.size()) * 2 / 5;
  const size_t tail = width - kCut.size() - head;
  return std::string(text.substr(0, head)) + std::string(kCut) + std::string(text.substr(text.size() - tail));
}

std::vector<std::string> WatchTable(const std::vector<WatchRow>& rows, size_t width) {
  const WatchRow header = {"ID", "USER", "BYTES", "SIZE", "DONE", "RATE", "LEFT", "ELAPSED", "URL"};
  constexpr size_t kUrl = kWatchColumns - 1;
  // The columns' widths: id and user as their texts need within limits, the
  // numbers fixed, the URL whatever is left (at least a readable part).
  std::array<size_t, kWatchColumns> widths = {2, 4, 10, 10, 4, 12, 8, 9, 0};
  for (const auto& row : rows) {
    widths[0] = std::max(widths[0], std::min<size_t>(row[0].size(), 24));
    widths[1] = std::max(widths[1], std::min<size_t>(row[1].size(), 12));
  }
  constexpr size_t kLeastUrl = 24;
  auto fixed = [&] {
    size_t sum = 0;
    for (size_t i = 0; i < kUrl; ++i) sum += widths[i] + 1;
    return sum + 1;  // two blanks before the URL
  };
  // On a narrow terminal the id and user columns give way to the URL first.
  while (fixed() + kLeastUrl > width && (widths[0] > 8 || widths[1] > 6)) {
    if (widths[0] > 8) --widths[0];
    if (fixed() + kLeastUrl > width && widths[1] > 6) --widths[1];
  }
  widths[kUrl] = width > fixed() ? width - fixed() : 0;
  auto format = [&](const WatchRow& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string cell = CutMiddle(cells[i], widths[i]);
      const std::string pad(widths[i] - std::min(widths[i], cell.size()), ' ');
      // Texts are aligned left, numbers right.
      line += i < 2 || i == kUrl ? cell + (i == kUrl ? "" : pad) : pad + cell;
      if (i + 1 < cells.size()) line += i + 1 == kUrl ? "  " : " ";
    }
    return line;
  };
  std::vector<std::string> lines = {format(header)};
  for (const auto& row : rows) lines.push_back(format(row));
  // Narrower than the fixed columns: the rows are cut at the edge.
  for (std::string& line : lines) {
    if (line.size() > width) line.resize(width);
  }
  return lines;
}

std::optional<std::string> ListingAsTsv(std::string_view json) {
  const Json document = ParseJsonText(json);
  const Json* jobs = ArrayMember(document, "jobs");
  if (jobs == nullptr) return std::nullopt;
  std::string out;
  for (const Json& job : *jobs) {
    for (const char* name : kFields) {
      if (name != kFields[0]) out += '\t';
      out += TsvField(FieldText(job, name));
    }
    out += '\n';
  }
  return out;
}

AskResult WatchDownloads(uint32_t intervalMs, uint32_t waitMs, uint32_t timeoutMs, std::string& answer,
                         ApiRet& rc) {
  const std::string request = BuildRequest(*FindClientCommand("list", "--json"), {});
  DownloadView view(StandardOutputIsTerminal());
  for (;;) {
    AskResult result = AskDaemon(request, waitMs, timeoutMs, answer, rc);
    if (result == AskResult::kNoDaemon) return result;
    if (result == AskResult::kAnswered) {
      const Json document = ParseJsonText(answer);
      const Json* jobs = ArrayMember(document, "jobs");
      if (jobs == nullptr) return result;  // the daemon does not know the listing
      view.update(*jobs);
    }
    // A daemon busy with another client, or slow, is asked again next time.
    SleepMs(intervalMs);
  }
}
