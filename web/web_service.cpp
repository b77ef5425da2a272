/*
 * Takes each HTTP request through one chain of checks and passes it to the handler its route
 * names. handle tests the host and body size, picks a route from kRoutes, refuses changes from
 * other sites, and for routes that need a user calls identify, which turns a bearer token or
 * session cookie into a Caller. The handler gets that Caller and decides itself what the user may
 * touch. Refusals and handler answers alike leave through AddCommonHeaders. The users, sessions
 * and host names used on the way are members built once from the settings.
 */
#include "web/web_service.h"

#include <functional>
#include "common/json/json_document.h"

#include "daemon/config/text_helpers.h"
#include "platform/clock.h"

namespace {

// kUser makes handle call identify first and answer 401 without a caller; kAnyone skips that and
// the CSRF check. Operator rights are not expressed here: handlers read them from the Caller.
enum class Access { kAnyone, kUser };

struct Route {
  const char* method;
  const char* path;
  bool prefix;  // the path begins with `path`
  Access access;
  // A pointer to a WebService method fits as it is, with the service as its object. Handlers that
  // take no Caller need a lambda to drop it.
  std::function<HttpResponse(WebService&, const HttpRequest&, const Caller&)> handler;
};

// Order matters: handle takes the first entry whose path and method both fit. The prefixes "/api/"
// and "/" must stay last, or they would swallow the GET routes below them. With "/api/" before
// "/", an unknown API path such as GET /api/v1/nothing gets a JSON 404 and not a page.
const Route kRoutes[] = {
    {"POST", "/api/v1/login", false, Access::kAnyone,
     [](WebService& s, const HttpRequest& r, const Caller&) { return s.login(r); }},
    {"POST", "/api/v1/logout", false, Access::kUser, &WebService::logout},
    {"GET", "/api/v1/session", false, Access::kUser, &WebService::session},
    {"GET", "/api/v1/jobs", false, Access::kUser, &WebService::listJobs},
    {"POST", "/api/v1/jobs", false, Access::kUser, &WebService::addJob},
    {"POST", "/api/v1/jobs/", true, Access::kUser, &WebService::jobAction},
    {"GET", "/api/v1/history", false, Access::kUser, &WebService::history},
    {"GET", "/api/v1/events", false, Access::kUser, &WebService::events},
    {"GET", "/api/v1/status", false, Access::kUser, &WebService::status},
    {"GET", "/healthz", false, Access::kAnyone,
     [](WebService& s, const HttpRequest& r, const Caller&) { return s.health(r); }},
    {"GET", "/api/", true, Access::kAnyone,
     [](WebService&, const HttpRequest&, const Caller&) { return ErrorResponse(404, "no such resource"); }},
    {"GET", "/", true, Access::kAnyone,
     [](WebService& s, const HttpRequest& r, const Caller&) { return s.page(r); }},
};

bool Matches(const Route& route, const std::string& path) {
  return route.prefix ? path.rfind(route.path, 0) == 0 : path == route.path;
}

// The host of a Host header, without its port.
std::string HostName(const std::string& header) {
  // An IPv6 host is full of colons, so it is cut after its bracket: "[::1]:8077" gives "[::1]".
  // The brackets stay because hostNames() lists such names with them.
  if (!header.empty() && header.front() == '[') {
    const size_t close = header.find(']');
    return close == std::string::npos ? header : header.substr(0, close + 1);
  }
  return header.substr(0, header.find(':'));
}

// An Origin (scheme://host[:port]) is this site's when it names the host
// the request was sent to.
bool SameOrigin(const std::string& origin, const std::string& host) {
  // What follows the scheme is compared with the whole Host header, port included, so another port
  // on the same host is another site. An Origin of "null" has no "://" and is refused.
  const size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return false;
  return EqualNoCase(origin.substr(scheme + 3), host);
}

std::optional<std::string> CookieValue(const std::string& header, std::string_view name) {
  std::string_view rest = header;
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ';')) rest.remove_prefix(1);
    // Without a further semicolon the pair runs to the end of the header. The semicolon itself is
    // left in place and skipped at the start of the next turn.
    const size_t end = std::min(rest.find(';'), rest.size());
    std::string_view pair = rest.substr(0, end);
    // The '=' must come right after the name, so qarvel_session2=x is no match for qarvel_session.
    // The first match wins.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// These are appended without a look at what the handler set, so a handler that adds one of them
// sends it twice. The content policy also stops inline scripts and styles in the pages.
void AddCommonHeaders(HttpResponse& response) {
  response.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Cache-Control", "no-store");
}

}  // namespace

HttpResponse JsonResponse(unsigned status, const std::string& json) {
  HttpResponse response;
  response.status = status;
  response.body = json;
  return response;
}

HttpResponse ErrorResponse(unsigned status, const std::string& message) {
  return JsonResponse(status, DumpJson(Json{{"error", message}}));
}

// settings_ is declared first and so is built first; the other members must read it and not the
// parameter, which has been moved from. SessionIdle is widened before it is turned into
// milliseconds, as the product can exceed 32 bits.
WebService::WebService(WebSettings settings)
    : settings_(std::move(settings)),
      hostNames_(settings_.hostNames()),
      users_(settings_.Users),
      sessions_(static_cast<int64_t>(settings_.SessionIdle) * 1000),
      events_(settings_.EventLog) {}

std::string WebService::clientAddress(const HttpRequest& request) const {
  // Behind a proxy on this host every peer is the proxy: the address it saw
  // is the last one it added.
  if (settings_.BehindProxy) {
    const std::string& forwarded = request.header("x-forwarded-for");
    if (!forwarded.empty()) {
      std::string last = forwarded.substr(forwarded.rfind(',') == std::string::npos ? 0 : forwarded.rfind(',') + 1);
      while (!last.empty() && last.front() == ' ') last.erase(0, 1);
      return last;
    }
  }
  return request.peer;
}

// An Authorization header decides alone: if it is no known bearer token the request has no caller,
// even when a good cookie came with it. A token's Caller has no session, which is how handle knows
// to ask for no CSRF token.
std::optional<Caller> WebService::identify(const HttpRequest& request, bool touch) {
  const std::string& authorization = request.header("authorization");
  if (!authorization.empty()) {
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.rfind(kBearer, 0) != 0) return std::nullopt;
    std::optional<WebUser> user = users_.findByToken(std::string_view(authorization).substr(kBearer.size()));
    if (!user) return std::nullopt;
    return Caller{user->name, user->isOperator, std::nullopt};
  }
  std::optional<std::string> id = CookieValue(request.header("cookie"), "qarvel_session");
  if (!id) return std::nullopt;
  // The monotonic clock keeps a change of the system time from ending sessions or stretching them.
  std::optional<Session> session = sessions_.find(*id, static_cast<int64_t>(MonotonicMs()), touch);
  if (!session) return std::nullopt;
  // A user removed from the file is logged out at once.
  std::optional<WebUser> user = users_.find(session->user);
  if (!user) {
    sessions_.end(*id);
    return std::nullopt;
  }
  return Caller{user->name, user->isOperator, session};
}

HttpResponse WebService::handle(const HttpRequest& request) {
  // The checks sit in a lambda so that each early return still passes through AddCommonHeaders.
  HttpResponse response = [&]() -> HttpResponse {
    const std::string& host = request.header("host");
    const std::string name = HostName(host);
    bool known = false;
    for (const std::string& allowed : hostNames_) known = known || EqualNoCase(allowed, name);
    // Stops a foreign name that was pointed at this server's address from being used to reach it
    // through a visitor's browser.
    if (!known) return ErrorResponse(421, "this server does not answer for that host");
    if (request.bodyTooLarge) return ErrorResponse(413, "the request body is larger than 16 KiB");
    const Route* route = nullptr;
    bool pathKnown = false;
    for (const Route& r : kRoutes) {
      if (!Matches(r, request.path)) continue;
      // Remembered apart from the route, so that a known path with a wrong method gets 405. As "/"
      // is a prefix of every ordinary path, 404 is left here for paths without a leading slash.
      pathKnown = true;
      if (request.method == r.method || (request.method == "HEAD" && std::string_view(r.method) == "GET")) {
        route = &r;
        break;
      }
    }
    if (route == nullptr) return ErrorResponse(pathKnown ? 405 : 404, pathKnown ? "method not allowed" : "not found");
    const bool change = request.method != "GET" && request.method != "HEAD";
    if (change) {
      const std::string& origin = request.header("origin");
      // A missing Origin passes, since clients other than browsers send none. The check comes
      // before the caller is known, so it covers login too.
      if ((!origin.empty() && !SameOrigin(origin, host)) || request.header("sec-fetch-site") == "cross-site")
        return ErrorResponse(403, "a change from another site is refused");
    }
    Caller caller;
    if (route->access == Access::kUser) {
      std::optional<Caller> known = identify(request, /*touch=*/true);
      if (!known) return ErrorResponse(401, "log in first");
      caller = std::move(*known);
      // Only cookie sessions need the token, because a browser attaches cookies by itself but not
      // a bearer token.
      if (change && caller.session && !SameSecret(request.header("x-qarvel-csrf"), caller.session->csrf))
        return ErrorResponse(403, "the X-Qarvel-CSRF header is missing or wrong");
    }
    return route->handler(*this, request, caller);
  }();
  AddCommonHeaders(response);
  return response;
}
