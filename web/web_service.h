// QarvelWeb's requests: a table of routes (method, path, handler, who may
// call it) and the checks every request passes before its handler, in one
// place so that no route can forget one: the Host header, the body's size,
// the caller (session cookie or API token), the Origin of a change and the
// CSRF token of a session's change. Handlers run on the connections'
// threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/daemon_link.h"
#include "web/event_hub.h"
#include "web/http_daemon.h"
#include "web/sessions.h"
#include "web/user_book.h"
#include "web/web_settings.h"

// Who makes a request.
struct Caller {
  std::string user;
  bool isOperator = false;
  std::optional<Session> session;  // none for an API token

  bool mayTouch(const std::string& owner) const { return isOperator || owner == user; }
};

class WebService {
 public:
  explicit WebService(WebSettings settings);

  HttpResponse handle(const HttpRequest& request);
  // Ends the event streams, so that the server's threads can finish.
  void stopStreams() { events_.stop(); }

  // The routes' handlers (web/*_routes.cpp).
  HttpResponse login(const HttpRequest& request);
  HttpResponse logout(const HttpRequest& request, const Caller& caller);
  HttpResponse session(const HttpRequest& request, const Caller& caller);
  HttpResponse listJobs(const HttpRequest& request, const Caller& caller);
  HttpResponse addJob(const HttpRequest& request, const Caller& caller);
  HttpResponse jobAction(const HttpRequest& request, const Caller& caller);
  HttpResponse history(const HttpRequest& request, const Caller& caller);
  HttpResponse events(const HttpRequest& request, const Caller& caller);
  HttpResponse status(const HttpRequest& request, const Caller& caller);
  HttpResponse health(const HttpRequest& request);
  HttpResponse page(const HttpRequest& request);

 private:
  std::optional<Caller> identify(const HttpRequest& request, bool touch);
  std::string clientAddress(const HttpRequest& request) const;

  WebSettings settings_;
  std::vector<std::string> hostNames_;
  UserBook users_;
  SessionStore sessions_;
  LoginLimiter limiter_;
  DaemonLink daemon_;
  EventHub events_;
  // The descriptions of the jobs this service wrote, by job id, while they
  // are listed: the listing carries none.
  struct Described {
    std::string desc;
    uint64_t addedMs;
  };
  std::mutex descMutex_;
  std::map<std::string, Described> descs_;
};

// A JSON answer {"error": message} with this status.
HttpResponse ErrorResponse(unsigned status, const std::string& message);
HttpResponse JsonResponse(unsigned status, const std::string& json);
