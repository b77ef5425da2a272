// Logging in and out, the caller's session, the daemon's status and the
// health check.
#include "common/json/cp866.h"
#include "daemon/config/text_helpers.h"
#include "platform/clock.h"
#include "common/json/json_document.h"
#include "web/web_service.h"

namespace {

// Login and logout must use the same cookie name, since logout removes the cookie by overwriting
// it.
constexpr const char* kCookie = "qarvel_session";

// Login and the session route answer in this one shape, so a page can fetch its CSRF token again
// without a new login.
Json SessionJson(const std::string& user, bool isOperator, const std::string& csrf) {
  return Json{{"user", user}, {"operator", isOperator}, {"csrf", csrf}};
}

}  // namespace

// The limiter is asked before the password is checked, so a refused attempt costs no password hash
// and does not count as another failure. Only a correct password gets as far as ending the old
// session and creating a new one.
HttpResponse WebService::login(const HttpRequest& request) {
  const Json body = ParseJsonText(request.body);
  std::optional<std::string> name = TextMember(body, "user");
  std::optional<std::string> password = TextMember(body, "password");
  if (!name || !password) return ErrorResponse(400, "give user and password as texts");
  const std::string address = clientAddress(request);
  const int64_t now = static_cast<int64_t>(MonotonicMs());
  if (!limiter_.allowed(*name, address, now))
    return ErrorResponse(429, "too many failed logins: wait a minute");
  std::optional<WebUser> user = users_.checkPassword(*name, *password);
  if (!user) {
    // Records the failure and holds the answer back for the time the limiter gives, such as 200 ms
    // after a first failure. The limiter's lock is already released while this request sleeps.
    SleepMs(static_cast<uint32_t>(limiter_.failed(*name, address, now)));
    return ErrorResponse(401, "wrong user or password");
  }
  // The session the browser had, if any, ends: a login always starts a new one.
  if (std::optional<Caller> before = identify(request, false); before && before->session)
    sessions_.end(before->session->id);
  Session session = sessions_.create(user->name, now);
  HttpResponse response = JsonResponse(200, DumpJson(SessionJson(user->name, user->isOperator, session.csrf)));
  // Browsers generally refuse a Secure cookie that arrives over plain HTTP, so the flag needs a
  // certificate here or a proxy in front.
  const bool secure = settings_.TLSCert.has_value() || settings_.BehindProxy;
  response.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + session.id +
                                                  "; Path=/; HttpOnly; SameSite=Strict" +
                                                  (secure ? "; Secure" : ""));
  return response;
}

HttpResponse WebService::logout(const HttpRequest&, const Caller& caller) {
  // A caller without a session has nothing to end, but the cookie is cleared all the same.
  if (caller.session) sessions_.end(caller.session->id);
  HttpResponse response = JsonResponse(200, DumpJson(Json{{"user", caller.user}}));
  response.headers.emplace_back("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  return response;
}

HttpResponse WebService::session(const HttpRequest&, const Caller& caller) {
  const std::string csrf = caller.session ? caller.session->csrf : std::string();
  return JsonResponse(200, DumpJson(SessionJson(caller.user, caller.isOperator, csrf)));
}

HttpResponse WebService::status(const HttpRequest&, const Caller&) {
  // The answer starts as if the daemon were silent. Version and listing are asked separately, and
  // either one succeeding sets "reachable".
  Json answer = {{"version", nullptr}, {"reachable", false}, {"running", nullptr}, {"limit", nullptr},
                 {"retry", true},     {"history", settings_.History.has_value()},
                 {"events", settings_.EventLog.has_value()}};
  if (std::optional<std::string> version = daemon_.version()) {
    answer["version"] = Cp866ToUtf8(*version);
    answer["reachable"] = true;
  }
  if (std::optional<std::string> listing = daemon_.listing()) {
    const Json document = ParseJsonText(*listing);
    // A listing without a jobs array gives 0, while a failed listing leaves "running" null. A job
    // with no status text is not counted.
    int running = 0;
    if (document.contains("jobs") && document["jobs"].is_array())
      for (const Json& job : document["jobs"])
        if (TextMember(job, "status") == "active") ++running;
    answer["running"] = running;
    answer["reachable"] = true;
  }
  return JsonResponse(200, DumpJson(answer));
}

HttpResponse WebService::health(const HttpRequest&) {
  HttpResponse response;
  response.contentType = "text/plain; charset=utf-8";
  if (daemon_.ping()) {
    response.body = "ok\n";
  } else {
    response.status = 503;
    response.body = "the daemon does not answer\n";
  }
  return response;
}
