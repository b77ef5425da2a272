// A small HTTP/1.1 client for tests that talk to a server on 127.0.0.1: one
// request per connection ("Connection: close"), the whole answer read, and
// an event stream read line by line. Only test programs use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qarvel_test {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  const std::string& header(const std::string& lowerName) const;
};

// Header lines to send, "Name: value"; a Host header is added unless given.
using HeaderLines = std::vector<std::string>;

HttpAnswer HttpCall(uint16_t port, const std::string& method, const std::string& path,
                    const HeaderLines& headers = {}, const std::string& body = {});

// An open event stream: the request is sent at construction.
class EventStreamReader {
 public:
  EventStreamReader(uint16_t port, const std::string& path, const HeaderLines& headers);
  ~EventStreamReader();
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  int status() const { return status_; }
  // The next "data:" line's value, waiting up to `timeout`; empty when none came.
  std::string nextData(std::chrono::milliseconds timeout);
  // Whether the server closed the stream within `timeout`.
  bool closed(std::chrono::milliseconds timeout);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int status_ = 0;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace qarvel_test
