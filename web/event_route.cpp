// The live view: the event log's lines that the caller may see, as
// Server-Sent Events, from the moment the stream opens (or after the line
// of Last-Event-ID, while the hub still keeps it). A comment every 15
// seconds keeps the connection open and looks again at the caller: a
// session that ended, or a user removed, ends the stream.
#include <charconv>

#include "web/web_service.h"

namespace {

constexpr uint32_t kKeepAliveMs = 15000;

class EventStream : public ResponseStream {
 public:
  EventStream(EventHub& hub, uint64_t after, Caller caller, std::function<bool()> stillAllowed)
      : hub_(hub), after_(after), caller_(std::move(caller)), stillAllowed_(std::move(stillAllowed)) {}

  bool next(std::string& out) override {
    if (first_) {
      first_ = false;
      out = "retry: 2000\n: events of " + caller_.user + "\n\n";
      return true;
    }
    for (;;) {
      std::vector<EventLine> lines = hub_.after(after_, kKeepAliveMs);
      if (hub_.stopped()) return false;
      if (lines.empty()) {
        if (!stillAllowed_()) return false;
        out = ": keep-alive\n\n";
        return true;
      }
      for (const EventLine& line : lines) {
        after_ = line.number;
        const bool visible = caller_.isOperator || (line.user && *line.user == caller_.user);
        // A log line holds no line break, so it is one data line.
        if (visible) out += "id: " + std::to_string(line.number) + "\ndata: " + line.text + "\n\n";
      }
      if (!out.empty()) return true;
    }
  }

 private:
  EventHub& hub_;
  uint64_t after_;
  Caller caller_;
  std::function<bool()> stillAllowed_;
  bool first_ = true;
};

}  // namespace

HttpResponse WebService::events(const HttpRequest& request, const Caller& caller) {
  if (!settings_.EventLog) return ErrorResponse(404, "no event log is configured");
  uint64_t after = events_.latest();
  const std::string& last = request.header("last-event-id");
  uint64_t resume = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), resume);
  if (!last.empty() && ec == std::errc() && end == last.data() + last.size() && resume <= after) after = resume;
  HttpRequest copy = request;
  copy.body.clear();
  auto stillAllowed = [this, copy] { return identify(copy, /*touch=*/false).has_value(); };
  HttpResponse response;
  response.contentType = "text/event-stream; charset=utf-8";
  response.stream = std::make_unique<EventStream>(events_, after, caller, stillAllowed);
  return response;
}
