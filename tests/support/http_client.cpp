#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qarvel_test {

namespace {

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, so the loop goes on from `at`. MSG_NOSIGNAL makes a closed
// peer a false return instead of a SIGPIPE that would end the test program.
bool SendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

std::string RequestText(uint16_t port, const std::string& method, const std::string& path,
                        const HeaderLines& headers, const std::string& body) {
  std::string text = method + " " + path + " HTTP/1.1\r\n";
  bool host = false;
  for (const std::string& line : headers) {
    host = host || strncasecmp(line.c_str(), "Host:", 5) == 0;
    text += line + "\r\n";
  }
  if (!host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A POST without a body still states a length of 0, so the server need not wait for one.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n" + body;
  return text;
}

// Reads the status line and headers out of `raw`; the rest stays in it.
bool ParseHead(std::string& raw, int& status, std::map<std::string, std::string>& headers) {
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = raw.substr(0, end);
  raw.erase(0, end + 4);
  size_t line = head.find("\r\n");
  const std::string first = head.substr(0, line);
  const size_t space = first.find(' ');
  // In "HTTP/1.1 200 OK" the first space is at 8, so atoi reads from 9 and stops after 200.
  status = space == std::string::npos ? 0 : std::atoi(first.c_str() + space + 1);
  while (line != std::string::npos) {
    const size_t next = head.find("\r\n", line + 2);
    std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
    const size_t colon = field.find(':');
    if (colon != std::string::npos) {
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      auto [it, added] = headers.emplace(name, value);
      // Values of a repeated header are joined by line breaks in order of arrival: "a=1" and "b=2"
      // become "a=1\nb=2".
      if (!added) it->second += "\n" + value;
    }
    line = next;
  }
  return true;
}

std::string Dechunked(const std::string& body) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t line = body.find("\r\n", at);
    if (line == std::string::npos) break;
    const size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
    if (size == 0) break;
    out += body.substr(line + 2, size);
    // Skips the size line, the data and the data's own line break. In "5\r\nhello\r\n0\r\n\r\n"
    // `line` is 1 and the size 5, so `at` becomes 10, where the size 0 ends the loop.
    at = line + 2 + size + 2;
  }
  return out;
}

}  // namespace

const std::string& HttpAnswer::header(const std::string& lowerName) const {
  // Static, so that the reference returned for a missing header outlives the call.
  static const std::string empty;
  auto it = headers.find(lowerName);
  return it == headers.end() ? empty : it->second;
}

HttpAnswer HttpCall(uint16_t port, const std::string& method, const std::string& path, const HeaderLines& headers,
                    const std::string& body) {
  HttpAnswer answer;
  int fd = Connect(port);
  if (fd < 0) return answer;
  // The 30 seconds bound each single recv, not the whole answer; after a timeout, what has come so
  // far is parsed.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string raw;
  if (SendAll(fd, RequestText(port, method, path, headers, body))) {
    char chunk[8192];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) raw.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ParseHead(raw, answer.status, answer.headers)) return HttpAnswer{};
  answer.body = answer.header("transfer-encoding") == "chunked" ? Dechunked(raw) : raw;
  return answer;
}

EventStreamReader::EventStreamReader(uint16_t port, const std::string& path, const HeaderLines& headers) {
  fd_ = Connect(port);
  if (fd_ < 0 || !SendAll(fd_, RequestText(port, "GET", path, headers, {}))) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::map<std::string, std::string> head;
  // ParseHead leaves buffer_ alone until the blank line is there, then removes just the head, so
  // stream bytes that came with it stay for nextData.
  while (!ParseHead(buffer_, status_, head))
    if (!fill(deadline)) return;
}

EventStreamReader::~EventStreamReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventStreamReader::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || ended_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // A timeout leaves ended_ false, which is how closed tells a quiet stream from a finished one.
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string EventStreamReader::nextData(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The stream comes in chunks whose size lines stand between its lines;
    // a data line is found whole by its own line break.
    const size_t at = buffer_.find("data: ");
    if (at != std::string::npos) {
      const size_t end = buffer_.find('\n', at);
      if (end != std::string::npos) {
        std::string data = buffer_.substr(at + 6, end - at - 6);
        buffer_.erase(0, end + 1);
        return data;
      }
    }
    if (!fill(deadline)) return {};
  }
}

bool EventStreamReader::closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Data that arrives while waiting stays in buffer_ and can still be read with nextData.
  while (!ended_)
    if (!fill(deadline) && !ended_) return false;
  return true;
}

}  // namespace qarvel_test
