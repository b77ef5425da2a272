// A small HTTP/1.0 server for tests, on 127.0.0.1 at a port of the system's
// choice. It serves the files of one folder (404 for anything else), and
// routes of its own: a slow answer that trickles its bytes, and an answer
// that fails with 500 on every n-th request, the first one included. One thread accepts, one thread
// serves each connection; the destructor stops them all, cutting slow answers
// short. Only test programs use it.
//
// Files are served with an ETag and a Last-Modified (from the file's size and
// time), and honour "Range: bytes=N-" with 206 unless told to ignore ranges;
// an "If-Range" that names neither validator gets the whole file (200). A
// file can be served at a rate, or stall at an offset until let go; the
// server counts the body bytes it sent and logs each request's range.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class HttpServer {
 public:
  // Serves the files under `root`.
  explicit HttpServer(std::string root);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; false when the socket could not be set up.
  bool start();
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path` (which begins with "/").
  std::string url(std::string_view path) const;

  // `path` answers `body`, one chunk of `chunk` bytes every `intervalMs`.
  void addSlow(const std::string& path, std::string body, size_t chunk, int intervalMs);
  // `path` answers `body`, except requests 1, n + 1, 2n + 1, ... which get
  // 500: with n = 2 the first attempt fails and the retry succeeds.
  void addFailing(const std::string& path, std::string body, unsigned n);

  // Requests seen for `path` so far, whatever their answer.
  unsigned requests(const std::string& path) const;

  // How the file at `path` is served: honouring ranges or not, at most
  // `bytesPerSecond` (0: at once), stalling before byte `stallAt` (absolute
  // offset in the file; none: never) until `letGo`.
  struct FileRule {
    bool ranges = true;
    uint64_t bytesPerSecond = 0;
    uint64_t stallAt = UINT64_MAX;
  };
  void setFileRule(const std::string& path, FileRule rule);
  void letGo(const std::string& path);
  // Body bytes sent for `path` so far, and the Range header of every request
  // for it ("" without one), in order.
  uint64_t bytesSent(const std::string& path) const;
  std::vector<std::string> ranges(const std::string& path) const;

 private:
  struct Route {
    enum class Kind { kSlow, kFailing } kind;
    std::string body;
    size_t chunk = 0;
    int intervalMs = 0;
    unsigned failEvery = 0;
  };

  void acceptLoop();
  void serve(int fd);
  void answer(int fd, const std::string& path, const std::string& request);
  void answerFile(int fd, const std::string& path, const std::string& file, const std::string& request);
  // Sends `body` for `path` by the file's rule, from file offset `offset`.
  bool sendBody(int fd, const std::string& path, std::string_view body, uint64_t offset);
  bool sendAll(int fd, std::string_view data);
  // Sleeps up to `ms`; false when the server is stopping.
  bool pause(int ms);

  std::string root_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Route> routes_;
  std::map<std::string, unsigned> counts_;
  std::map<std::string, FileRule> fileRules_;
  std::map<std::string, bool> letGo_;
  std::map<std::string, uint64_t> sent_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
};
