/*
 * Accepts connections on a loopback port and gives each a thread that reads one request, answers
 * it and closes. serve records the path and its Range, answer prefers a registered route to a file
 * under root_, and answerFile works out the range and hands the bytes to sendBody, which paces or
 * stalls them. The test's thread and the workers share the routes, rules, counters and lists of
 * threads and sockets under mutex_, which is not held while sending. wake_ serves both stalls and
 * timed pauses.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

namespace {

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      long value = std::strtol(hex.c_str(), &end, 16);
      // "%41" becomes "A", while "%zz" is copied as it stands because strtol stops before the
      // second digit.
      if (hex.size() == 2 && end == hex.c_str() + 2) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// `extra` holds whole header lines, each with its own line break, since it goes straight in front
// of the Connection line. The stated length lets a client notice an answer that was cut short.
std::string Header(int status, const char* reason, size_t length, const std::string& extra = {}) {
  std::ostringstream head;
  head << "HTTP/1.0 " << status << ' ' << reason << "\r\n"
       << "Content-Type: application/octet-stream\r\n"
       << "Content-Length: " << length << "\r\n"
       << extra << "Connection: close\r\n\r\n";
  return head.str();
}

// The value of header `name` in `request` (case-insensitive name), "" without one.
std::string HeaderValue(const std::string& request, const std::string& name) {
  std::istringstream lines(request);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The colon must come right after the name's length, so looking for "Range" passes over an
    // "If-Range:" line. The first matching line wins.
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (!same) continue;
    size_t start = line.find_first_not_of(' ', name.size() + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

std::string HttpDate(std::time_t when) {
  char text[64];
  std::tm tm{};
  // gmtime_r fills the caller's own tm; gmtime would share one among workers that format dates at
  // the same time.
  gmtime_r(&when, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

}  // namespace

HttpServer::HttpServer(std::string root) : root_(std::move(root)) {}

HttpServer::~HttpServer() {
  stopping_ = true;
  wake_.notify_all();
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor is joined, no worker or socket can be added, so the list below is complete
  // and workers_ can be walked without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only shut down here, which makes blocked reads and writes return; the worker that owns the
    // descriptor closes it.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding mutex_, because each worker takes it on its way out.
  for (std::thread& worker : workers_) worker.join();
  // Closed last, so that its number cannot be given to another socket while the acceptor still
  // uses it.
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool HttpServer::start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (::listen(listenFd_, 64) != 0) return false;
  socklen_t len = sizeof addr;
  // Port 0 left the choice to the system, so the real number is known only after bind; url and
  // port depend on it.
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpServer::addSlow(const std::string& path, std::string body, size_t chunk, int intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  Route route{Route::Kind::kSlow, std::move(body)};
  // At least 1, as a chunk of 0 would keep the sending loop in answer from moving on.
  route.chunk = std::max<size_t>(chunk, 1);
  route.intervalMs = intervalMs;
  routes_[path] = std::move(route);
}

void HttpServer::addFailing(const std::string& path, std::string body, unsigned n) {
  std::lock_guard<std::mutex> lock(mutex_);
  Route route{Route::Kind::kFailing, std::move(body)};
  // At least 1, because answer divides by it.
  route.failEvery = std::max(n, 1u);
  routes_[path] = std::move(route);
}

unsigned HttpServer::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void HttpServer::setFileRule(const std::string& path, FileRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileRules_[path] = rule;
  // Setting a rule arms its stall again, even if the path was let go before.
  letGo_[path] = false;
}

void HttpServer::letGo(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    letGo_[path] = true;
  }
  wake_.notify_all();
}

uint64_t HttpServer::bytesSent(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

std::vector<std::string> HttpServer::ranges(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::string>() : it->second;
}

void HttpServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal that interrupts accept is no reason to stop; other errors end the loop.
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string request;
  char buffer[1024];
  // Stops at the blank line after the headers, or once 65536 bytes have come without one. A
  // request body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  std::istringstream line(request.substr(0, request.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  if (!target.empty()) {
    // The query is dropped, so "/a?x=1" is counted and looked up as "/a".
    std::string path = target.substr(0, target.find('?'));
    {
      // Recorded before answering, so a client that has its answer finds the request already
      // counted, and answer sees the first request for a path as number 1.
      std::lock_guard<std::mutex> lock(mutex_);
      ++counts_[path];
      ranges_[path].push_back(HeaderValue(request, "Range"));
    }
    answer(fd, path, request);
  }
  // Closing and delisting happen under one lock. Otherwise a new connection could get the same
  // number in between, and its entry would be removed with this one.
  std::lock_guard<std::mutex> lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
}

void HttpServer::answer(int fd, const std::string& path, const std::string& request) {
  Route route;
  bool routed = false;
  unsigned count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = routes_.find(path);
    if (it != routes_.end()) {
      // Copied, so that the lock is free during slow sends and a route registered meanwhile does
      // not change this answer.
      route = it->second;
      routed = true;
      count = counts_[path];
    }
  }
  static const std::string kNotFound = "Not Found\n";
  static const std::string kFailed = "Internal Server Error\n";
  if (routed && route.kind == Route::Kind::kFailing) {
    // With failEvery 2, request 1 gives 0 % 2 = 0 and fails, request 2 gives 1 and succeeds,
    // request 3 fails again.
    if ((count - 1) % route.failEvery == 0) {
      sendAll(fd, Header(500, "Internal Server Error", kFailed.size()) + kFailed);
    } else {
      sendAll(fd, Header(200, "OK", route.body.size()) + route.body);
    }
    return;
  }
  if (routed) {
    if (!sendAll(fd, Header(200, "OK", route.body.size()))) return;
    // A body of 10 bytes in chunks of 4 goes out as 4, 4 and 2, with a pause after each, the last
    // included.
    for (size_t at = 0; at < route.body.size(); at += route.chunk) {
      if (!sendAll(fd, std::string_view(route.body).substr(at, route.chunk))) return;
      if (!pause(route.intervalMs)) return;
    }
    return;
  }
  std::string name = PercentDecode(path);
  // Checked after decoding, so that "%2e%2e" is refused as well. Names such as "a..b" are refused
  // too.
  if (name.find("..") != std::string::npos) {
    sendAll(fd, Header(404, "Not Found", kNotFound.size()) + kNotFound);
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(root_ + name, error)) {
    sendAll(fd, Header(404, "Not Found", kNotFound.size()) + kNotFound);
    return;
  }
  answerFile(fd, path, root_ + name, request);
}

void HttpServer::answerFile(int fd, const std::string& path, const std::string& name, const std::string& request) {
  FileRule rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fileRules_.find(path);
    if (it != fileRules_.end()) rule = it->second;
  }
  struct stat facts {};
  std::ifstream file(name, std::ios::binary);
  if (::stat(name.c_str(), &facts) != 0 || !file.is_open()) {
    sendAll(fd, Header(404, "Not Found", 0));
    return;
  }
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The nanoseconds tell apart two writes of equal size within one second. A size of 5 and a time
  // of 100 s and 7 ns give "5-100.7" in quotes.
  const std::string etag = "\"" + std::to_string(facts.st_size) + "-" + std::to_string(facts.st_mtim.tv_sec) + "." +
                           std::to_string(facts.st_mtim.tv_nsec) + "\"";
  const std::string modified = HttpDate(facts.st_mtim.tv_sec);
  const std::string validators = "ETag: " + etag + "\r\nLast-Modified: " + modified + "\r\nAccept-Ranges: bytes\r\n";
  const std::string range = HeaderValue(request, "Range");
  const std::string ifRange = HeaderValue(request, "If-Range");
  uint64_t from = 0;
  // Only the open form "bytes=N-" counts; "bytes=0-99" gets the whole file. The prefix test comes
  // first, so back() is not called on an empty string.
  if (rule.ranges && range.rfind("bytes=", 0) == 0 && range.back() == '-' &&
      (ifRange.empty() || ifRange == etag || ifRange == modified)) {
    from = std::strtoull(range.c_str() + 6, nullptr, 10);
  }
  if (from > body.size()) {
    sendAll(fd, "HTTP/1.0 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(body.size()) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (from > 0) {
    // For a file of 100 bytes and "bytes=40-" this is "bytes 40-99/100", with a Content-Length of
    // 60.
    const std::string extra = validators + "Content-Range: bytes " + std::to_string(from) + "-" +
                              std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n";
    if (!sendAll(fd, Header(206, "Partial Content", body.size() - from, extra))) return;
  } else if (!sendAll(fd, Header(200, "OK", body.size(), validators))) {
    return;
  }
  (void)sendBody(fd, path, std::string_view(body).substr(from), from);
}

bool HttpServer::sendBody(int fd, const std::string& path, std::string_view body, uint64_t offset) {
  FileRule rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fileRules_.find(path);
    if (it != fileRules_.end()) rule = it->second;
  }
  // A throttled answer keeps a small send buffer, so that what counts as
  // sent is what the client is taking, not what the kernel holds for it.
  if (rule.bytesPerSecond) {
    int buffer = 65536;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  }
  // Pieces of a tenth of the rate (64 KiB without one), each counted once sent.
  const size_t piece = rule.bytesPerSecond ? std::max<uint64_t>(rule.bytesPerSecond / 10, 1) : 65536;
  const auto begun = std::chrono::steady_clock::now();
  uint64_t done = 0;
  while (!body.empty()) {
    // stallAt counts from the start of the file, so the range's offset is added. Once let go, the
    // path stays so and later turns pass without waiting.
    if (offset + done >= rule.stallAt) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_.load() || letGo_[path]; });
      if (stopping_) return false;
    }
    size_t size = std::min<uint64_t>(piece, body.size());
    // Ends the piece exactly at the stall: with an offset of 40 and stallAt 100, at most 60 bytes
    // go out before the wait.
    if (offset + done < rule.stallAt) size = std::min<uint64_t>(size, rule.stallAt - offset - done);
    if (!sendAll(fd, body.substr(0, size))) return false;
    body.remove_prefix(size);
    done += size;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_[path] += size;
    }
    if (rule.bytesPerSecond) {
      // The due time is reckoned from the start, not from the last piece, so delays do not add up.
      // At 1000 bytes per second the pieces are 100 bytes, and after 300 bytes the next is due at
      // 300 ms.
      const auto due = begun + std::chrono::microseconds(done * 1000000 / rule.bytesPerSecond);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      if (wait.count() > 0 && !pause(static_cast<int>(wait.count()))) return false;
    }
  }
  return true;
}

bool HttpServer::sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Nothing was sent when a signal interrupted the call, so the same bytes are tried again.
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool HttpServer::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition looks at stopping_ alone, so a letGo that wakes all waiters does not cut the
  // pause short.
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
  return !stopping_;
}
