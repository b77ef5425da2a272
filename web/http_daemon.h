// The HTTP server under QarvelWeb: libmicrohttpd with one thread per
// connection (an event stream waits in its own thread), optionally TLS
// through its GnuTLS support. A request reaches the handler whole, its body
// read up to a cap; the handler answers a whole response or a stream whose
// reads may block. The handler is called on any connection's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"

struct HttpRequest {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> query;    // arguments of the query, decoded
  std::string body;
  bool bodyTooLarge = false;                   // the body passed the cap; `body` is empty
  std::string peer;                            // the client's address, as text

  // The header's value, empty when it is missing.
  const std::string& header(const std::string& lowerName) const;
  std::optional<std::string> argument(const std::string& name) const;
};

// The body of a response that is written as it comes (an event stream).
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // Fills `out` with the next bytes, waiting for them as long as it likes;
  // false ends the response.
  virtual bool next(std::string& out) = 0;
};

struct HttpResponse {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<ResponseStream> stream;  // when set, the body is the stream's
};

struct HttpListen {
  std::string host;  // an address: 127.0.0.1, ::1, 0.0.0.0, ... ("localhost" is 127.0.0.1)
  uint16_t port = 0; // 0: any free port
  std::string certificate;  // PEM texts; both empty for plain HTTP
  std::string key;
  size_t maxBody = 16 * 1024;
  unsigned maxConnections = 256;
};

class HttpDaemon {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  HttpDaemon();
  ~HttpDaemon();
  HttpDaemon(const HttpDaemon&) = delete;
  HttpDaemon& operator=(const HttpDaemon&) = delete;

  // Starts listening and serving: ERROR_INVALID_PARAMETER for an address
  // that is not one, ERROR_OPEN_FAILED when the server cannot start.
  [[nodiscard]] ApiRet start(const HttpListen& listen, Handler handler);
  // The port it listens on (the one chosen for port 0).
  uint16_t port() const { return port_; }
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// Whether the address text names this machine's loopback interface.
bool IsLoopbackAddress(const std::string& host);
