// What the client makes of the JSON listing: tab-separated lines for shell
// pipelines, and the live view of the running downloads.
#include <cstdio>
#include <ctime>
#include <map>

#include "client/control_client.h"
#include "common/json/iso_time.h"
#include "common/json/json_document.h"
#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kFields[] = {"id", "user", "status", "count", "url", "begin",
                                   "end", "pid", "bytes", "exit", "next"};

// A field's text, or a number as written; empty for null.
std::string FieldText(const Json& job, const char* name) { return ScalarMember(job, name).value_or(""); }

// "2026-12-25T23:59:59Z" as seconds since 1970; none for anything else.
std::optional<int64_t> IsoSeconds(const std::string& text) {
  struct tm parts {};
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 || zone != 'Z')
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&parts));
}

// One running download as the view keeps it between two listings.
struct Download {
  std::string user, url, begin;
  std::optional<int64_t> bytes;
  int64_t rate = 0;  // bytes per second over the last interval
  uint64_t seenMs = 0;
};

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

std::string Clock(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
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
      if (const Json* bytes = FindMember(job, "bytes"); bytes && bytes->is_number_integer())
        d.bytes = bytes->get<int64_t>();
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
    std::printf("%s\t%s\t%s\t%s\t%lld\t%lld\t%s\t%s\n", IsoTime(now).c_str(), TsvField(id).c_str(), change,
                d.bytes ? std::to_string(*d.bytes).c_str() : "", static_cast<long long>(d.rate),
                static_cast<long long>(Elapsed(d, now)), TsvField(d.user).c_str(), TsvField(d.url).c_str());
  }

  void draw(int64_t now) {
    const size_t width = TerminalColumns(80);
    std::string screen = "\x1b[H\x1b[2J";
    auto add = [&](std::string row) {
      if (row.size() > width) row.resize(width);
      screen += row + "\n";
    };
    add("QarvelCtl watch  " + IsoTime(now) + "  " + std::to_string(running_.size()) + " running");
    char row[512];
    std::snprintf(row, sizeof row, "%-24s %-12s %10s %12s %9s  %s", "ID", "USER", "BYTES", "RATE", "ELAPSED", "URL");
    add(row);
    for (const auto& [id, d] : running_) {
      std::snprintf(row, sizeof row, "%-24s %-12s %10s %12s %9s  ", TsvField(id).c_str(), TsvField(d.user).c_str(),
                    Size(d.bytes).c_str(), (Size(d.rate) + "/s").c_str(), Clock(Elapsed(d, now)).c_str());
      add(row + TsvField(d.url));
    }
    std::fwrite(screen.data(), 1, screen.size(), stdout);
  }

  bool terminal_;
  std::map<std::string, Download> running_;
};

}  // namespace

std::string TsvField(std::string_view text) { return EscapeControls(text, TextForm::kUtf8Field); }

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
