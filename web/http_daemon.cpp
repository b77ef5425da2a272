/*
 * Runs an HTTP server on libmicrohttpd and turns its callbacks into a call of the handler with a
 * whole request. start() parses the listening address, fills an Impl and gives the library its
 * pointer. The library then calls Access repeatedly for one request: first with the headers, then
 * with pieces of the body, last for the answer. What is gathered hangs on the request's slot until
 * Completed frees it. Queue sends the answer as a copied body or as a stream that ReadStream pulls
 * from. Impl must outlive the library's daemon, so stop() ends the daemon first.
 */
#include "web/http_daemon.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// header() returns a reference, so a missing header needs an object that outlives the call.
const std::string kEmpty;

// What is gathered of one request between the calls of the access handler.
struct Pending {
  HttpRequest request;
  size_t maxBody = 0;
};

// The bytes before `at` in `buffered` are already sent; when `at` reaches its size, the stream is
// asked for more.
struct StreamState {
  std::unique_ptr<ResponseStream> stream;
  std::string buffered;
  size_t at = 0;
};

// For an argument given twice the last value wins, unlike in AddHeader. An argument without a
// value is stored as an empty text.
MHD_Result AddPair(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::map<std::string, std::string>*>(cls);
  std::string name = key;
  if (map == nullptr) return MHD_YES;
  (*map)[std::move(name)] = value ? value : "";
  return MHD_YES;
}

// Names are put in lower case, ASCII letters only, because header() looks them up that way.
MHD_Result AddHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::map<std::string, std::string>*>(cls);
  std::string name = key;
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // A header given twice keeps both, as HTTP joins them.
  auto [it, added] = map->emplace(std::move(name), value ? value : "");
  if (!added) it->second += std::string(",") + (value ? value : "");
  return MHD_YES;
}

// Gives an empty text when the address is unknown or of a family other than IPv4 and IPv6.
std::string PeerAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

// Loops because next() may return true without adding a byte. A piece larger than the room is
// handed out in parts: 5000 bytes with room for 4096 go as 4096, then 904.
ssize_t ReadStream(void* cls, uint64_t, char* buf, size_t max) {
  auto* state = static_cast<StreamState*>(cls);
  while (state->at == state->buffered.size()) {
    state->buffered.clear();
    state->at = 0;
    if (!state->stream->next(state->buffered)) return MHD_CONTENT_READER_END_OF_STREAM;
  }
  const size_t n = std::min(max, state->buffered.size() - state->at);
  std::memcpy(buf, state->buffered.data() + state->at, n);
  state->at += n;
  return static_cast<ssize_t>(n);
}

// The library calls this when it destroys the response, which also ends the ResponseStream.
void FreeStream(void* cls) { delete static_cast<StreamState*>(cls); }

MHD_Result Queue(MHD_Connection* connection, HttpResponse& answer) {
  MHD_Response* response;
  if (answer.stream) {
    auto* state = new StreamState{std::move(answer.stream), {}, 0};
    response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, ReadStream, state, FreeStream);
  } else {
    // The body belongs to the answer, a local of Access that is gone before the library has sent
    // it, hence the copy.
    response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (response == nullptr) return MHD_NO;
  if (!answer.contentType.empty()) MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result result = MHD_queue_response(connection, answer.status, response);
  // Gives up only this function's reference; a queued response lives on in the library until it is
  // sent.
  MHD_destroy_response(response);
  return result;
}

// Takes address literals, first as IPv4, then as IPv6, and looks up no names; "localhost" is the
// one word it knows. `out` and `length` are usable only after true.
bool ParseAddress(const std::string& host, uint16_t port, sockaddr_storage& out, socklen_t& length) {
  std::memset(&out, 0, sizeof out);
  const std::string literal = host == "localhost" ? "127.0.0.1" : host;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, literal.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, literal.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

const std::string& HttpRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? kEmpty : it->second;
}

std::optional<std::string> HttpRequest::argument(const std::string& name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

struct HttpDaemon::Impl {
  Handler handler;
  size_t maxBody = 0;
  MHD_Daemon* daemon = nullptr;
  std::string certificate, key;  // MHD keeps pointers to them

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char* upload, size_t* uploadSize, void** slot) {
    auto* self = static_cast<Impl*>(cls);
    auto* pending = static_cast<Pending*>(*slot);
    // The first call brings the headers only. Returning without a queued response lets the library
    // go on to read the body.
    if (pending == nullptr) {
      pending = new Pending;
      pending->maxBody = self->maxBody;
      pending->request.method = method;
      pending->request.path = url;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeader, &pending->request.headers);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddPair, &pending->request.query);
      pending->request.peer = PeerAddress(connection);
      *slot = pending;
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      // The body is read to its end but not kept past the cap, so that the
      // client gets its answer rather than a broken connection.
      if (pending->request.body.size() + *uploadSize > pending->maxBody) {
        // The flag stays set, so later pieces are dropped even though the cleared body would have
        // room for them again.
        pending->request.bodyTooLarge = true;
        pending->request.body.clear();
      } else if (!pending->request.bodyTooLarge) {
        pending->request.body.append(upload, *uploadSize);
      }
      *uploadSize = 0;
      // The zero in uploadSize tells the library that the piece was consumed.
      return MHD_YES;
    }
    HttpResponse answer = self->handler(pending->request);
    return Queue(connection, answer);
  }

  // Runs at the end of a request however it ended, so a connection broken halfway frees its
  // Pending too.
  static void Completed(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*slot);
    *slot = nullptr;
  }
};

HttpDaemon::HttpDaemon() = default;
HttpDaemon::~HttpDaemon() { stop(); }

ApiRet HttpDaemon::start(const HttpListen& listen, Handler handler) {
  sockaddr_storage address;
  socklen_t length = 0;
  if (!ParseAddress(listen.host, listen.port, address, length)) return ERROR_INVALID_PARAMETER;
  impl_ = std::make_unique<Impl>();
  impl_->handler = std::move(handler);
  impl_->maxBody = listen.maxBody;
  impl_->certificate = listen.certificate;
  impl_->key = listen.key;
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                   MHD_USE_ERROR_LOG;
  if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  const bool tls = !impl_->certificate.empty();
  if (tls) flags |= MHD_USE_TLS;
  // For plain HTTP the first TLS entry becomes MHD_OPTION_END and closes the list early. The
  // pointers lead into impl_'s own strings, not into `listen`, as the library goes on using them.
  MHD_OptionItem options[] = {
      {MHD_OPTION_CONNECTION_LIMIT, listen.maxConnections, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, 60, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::Completed), nullptr},
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(impl_->certificate.c_str())},
      {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char*>(impl_->key.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };
  // The port argument is 0 because MHD_OPTION_SOCK_ADDR carries address and port.
  impl_->daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::Access, impl_.get(), MHD_OPTION_ARRAY,
                                   options, MHD_OPTION_END);
  if (impl_->daemon == nullptr) {
    impl_.reset();
    return ERROR_OPEN_FAILED;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  // With port 0 the system chose the port, so the library is asked for the real one.
  port_ = info != nullptr ? info->port : listen.port;
  return NO_ERROR;
}

// Stopping waits for the connection threads, so none still uses Impl when it is freed. A stream
// blocked in next() must be ended before this call. A second call does nothing.
void HttpDaemon::stop() {
  if (impl_ && impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
  impl_.reset();
}

bool IsLoopbackAddress(const std::string& host) {
  sockaddr_storage address;
  socklen_t length = 0;
  if (!ParseAddress(host, 0, address, length)) return false;
  if (address.ss_family == AF_INET)
    return (ntohl(reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr) >> 24) == 127;
  return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
}
