// QarvelWeb's API against a real daemon downloading from a local server:
// the life of a job through the API and its event stream, what one user
// cannot see or touch of another's, and each rule of the request checks
// with a request that must fail.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "client/qarvelctl_runner.h"
#include "tests/support/web_site.h"

namespace {

using nlohmann::json;
using qarvel_test::HeaderLines;
using qarvel_test::HttpAnswer;
using qarvel_test::WebLogin;
using qarvel_test::WebSite;

// Two users and an operator, all login names of every host.
constexpr const char* kAlice = "nobody";
constexpr const char* kBob = "daemon";
constexpr const char* kBoss = "root";

// Parses without exceptions: an answer that is not JSON becomes a discarded value, so a check with
// contains() fails instead of throwing.
json Body(const HttpAnswer& answer) { return json::parse(answer.body, nullptr, false); }

// Takes the headers by value, so the login's own list stays unchanged for the next request.
HeaderLines With(HeaderLines headers, const std::string& line) {
  headers.push_back(line);
  return headers;
}

// Each test gets a WebSite of its own, with the two users and the operator already added and the
// server running.
class WebApiTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // The fatal check on the port matters in SetUp: when it fails there, GoogleTest does not run the
  // test's body.
  void start(const std::string& webExtra = {}) {
    web.configure({}, webExtra);
    web.addUser(kAlice, "alice-password");
    web.addUser(kBob, "bob-password");
    web.addUser(kBoss, "boss-password", /*isOperator=*/true);
    web.start();
    ASSERT_NE(web.port, 0) << web.web.stderrText();
  }

  HttpAnswer add(const WebLogin& login, const json& job) {
    return web.call("POST", "/api/v1/jobs", With(login.headers(), "Content-Type: application/json"), job.dump());
  }
  // Adds a job that must be accepted and returns its id. The check is not fatal, so after a
  // refusal the test goes on with an empty id.
  std::string addedId(const WebLogin& login, const json& job) {
    const HttpAnswer answer = add(login, job);
    EXPECT_EQ(answer.status, 201) << answer.body;
    return Body(answer).value("id", "");
  }
  HttpAnswer act(const WebLogin& login, const std::string& id, const std::string& action) {
    return web.call("POST", "/api/v1/jobs/" + id + "/" + action, login.headers());
  }
  json jobs(const WebLogin& login) { return Body(web.call("GET", "/api/v1/jobs", login.headers()))["jobs"]; }

  WebSite web;
};

TEST_F(WebApiTest, AJobAddedIsListedHeldReleasedFinishedAndInTheHistoryWithItsEvents) {
  WebLogin alice = web.login(kAlice, "alice-password");
  ASSERT_EQ(alice.status, 200);
  EXPECT_FALSE(alice.isOperator);
  // Opened before the job is added, so that its first events cannot be missed.
  qarvel_test::EventStreamReader events(web.port, "/api/v1/events", alice.headers());
  ASSERT_EQ(events.status(), 200);

  // A slow file keeps the job active long enough to be seen in the listing, held and released.
  web.site.publishSlow("slow", 60, 50);
  const std::string id = addedId(alice, {{"url", web.site.url("slow")}, {"desc", "a slow one"}});
  // addJob builds the id as "web." with a random part, and it is also the job file's name.
  EXPECT_EQ(id.rfind("web.", 0), 0u) << id;
  ASSERT_TRUE(web.waitStatus(alice, id, "active"));
  const json listed = jobs(alice);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["user"], kAlice);
  EXPECT_EQ(listed[0]["url"], web.site.url("slow"));
  // The description comes from the web server's own memory, which listJobs merges into the
  // daemon's listing.
  EXPECT_EQ(listed[0]["desc"], "a slow one");
  EXPECT_TRUE(Body(web.call("GET", "/api/v1/jobs", alice.headers())).contains("version"));

  EXPECT_EQ(act(alice, id, "hold").status, 200);
  ASSERT_TRUE(web.waitStatus(alice, id, "holded"));
  EXPECT_EQ(act(alice, id, "release").status, 200);
  ASSERT_TRUE(web.waitStatus(alice, id, ""));  // fetched and gone

  // The stream told the job's life as the event log wrote it.
  std::vector<std::string> seen;
  // Reads until the job's "finished" event, or until nextData gives an empty text after at most
  // five seconds without a line. Events of other jobs are parsed but not collected.
  for (std::string line; (line = events.nextData(std::chrono::seconds(5))) != "";) {
    const json event = json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    if (event.value("job", "") == id) seen.push_back(event.value("event", ""));
    if (seen.size() > 0 && seen.back() == "finished") break;
  }
  // Holding and releasing may add events in between, so only the presence of "started" and the
  // last place of "finished" are checked.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "started"), seen.end());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "finished");

  const json records = Body(web.call("GET", "/api/v1/history?status=completed", alice.headers()))["records"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["user"], kAlice);
  EXPECT_EQ(records[0]["file"], "slow.dat");
  // The 60 given to publishSlow counts pieces of 16 bytes, so a complete file is 960 bytes, even
  // though the download was held on the way.
  EXPECT_EQ(records[0]["bytes"], 60 * 16);
  // The same record must vanish under the other status and under an end time long before it, which
  // shows that the filters are applied and not just accepted.
  EXPECT_TRUE(Body(web.call("GET", "/api/v1/history?status=deleted", alice.headers()))["records"].empty());
  EXPECT_TRUE(Body(web.call("GET", "/api/v1/history?until=2000-01-01", alice.headers()))["records"].empty());
  // A word that is no time is refused with 400 rather than ignored, as that would return the whole
  // history.
  EXPECT_EQ(web.call("GET", "/api/v1/history?since=yesterday", alice.headers()).status, 400);

  // A job deleted before it ran leaves the queue as deleted.
  web.site.publishSlow("doomed", 400, 50);
  const std::string doomed = addedId(alice, {{"url", web.site.url("doomed")}});
  ASSERT_TRUE(web.waitStatus(alice, doomed, "active"));
  EXPECT_EQ(act(alice, doomed, "delete").status, 200);
  ASSERT_TRUE(web.waitStatus(alice, doomed, ""));
  // The job is gone from the listing that jobAction asks for, so both actions stop at the search
  // with 404 and no command reaches the daemon.
  EXPECT_EQ(act(alice, doomed, "hold").status, 404);
  EXPECT_EQ(act(alice, doomed, "retry").status, 404);
}

// Alice's job is tried by Bob, who must be refused everywhere, and then by the operator, who may
// do the same things.
TEST_F(WebApiTest, AnotherUsersJobIsInvisibleAndUntouchableButAnOperatorSeesAndControlsIt) {
  WebLogin alice = web.login(kAlice, "alice-password");
  WebLogin bob = web.login(kBob, "bob-password");
  WebLogin boss = web.login(kBoss, "boss-password");
  ASSERT_TRUE(boss.isOperator);
  // Open before Alice's job exists, so a line about it that wrongly reached Bob would be found at
  // the end of the test.
  qarvel_test::EventStreamReader bobsEvents(web.port, "/api/v1/events", bob.headers());
  // Both files are long and slow, so the jobs are still in the queue when the listings are
  // compared.
  web.site.publishSlow("private", 400, 50);
  web.site.publishSlow("forbob", 400, 50);
  const std::string id = addedId(alice, {{"url", web.site.url("private")}});
  ASSERT_TRUE(web.waitStatus(alice, id, "active"));

  EXPECT_TRUE(jobs(bob).empty());
  // The answer is 403 and not 404 because jobAction finds the job first and then asks whether the
  // caller may touch it.
  for (const char* action : {"hold", "release", "delete", "retry"}) EXPECT_EQ(act(bob, id, action).status, 403) << action;
  // "nobody" is kAlice, so this asks for her history. Without the refusal Bob would get his own
  // records under her name.
  EXPECT_EQ(web.call("GET", "/api/v1/history?user=nobody", bob.headers()).status, 403);
  // Bob may not add for Alice; the operator may, for a login of the host only.
  EXPECT_EQ(add(bob, {{"url", web.site.url("x")}, {"user", kAlice}}).status, 403);
  // Even an operator is held to the login names of this host, which addJob checks before it writes
  // a job file.
  EXPECT_EQ(add(boss, {{"url", web.site.url("x")}, {"user", "no-such-login-here"}}).status, 400);
  const std::string forBob = addedId(boss, {{"url", web.site.url("forbob")}, {"user", kBob}, {"path", "User"}});
  // The daemon reads a new job file in its own time, so the listing is polled until the job is
  // there. It must be the only one Bob sees, although Alice's job is also in the queue.
  EXPECT_TRUE(qarvel_test::WaitFor([&] {
    const json listed = jobs(bob);
    return listed.size() == 1 && listed[0]["id"] == forBob;
  }));
  // The operator's listing holds both jobs, Alice's and the one added for Bob.
  EXPECT_EQ(jobs(boss).size(), 2u);
  EXPECT_EQ(act(boss, id, "delete").status, 200);
  ASSERT_TRUE(web.waitStatus(alice, id, ""));
  // Bob's stream carries none of Alice's lines.
  for (std::string line; (line = bobsEvents.nextData(std::chrono::seconds(2))) != "";)
    EXPECT_EQ(line.find(id), std::string::npos) << line;
}

// One row of the table below: a request to send and the status that must refuse it. `what` names
// the row in a failure message.
struct FailingRequest {
  const char* what;
  std::function<HttpAnswer(WebSite&, const WebLogin&)> send;
  int status;
};

// The requests share one valid login and differ from an acceptable one in the point their row
// names, so the status shows which check refused them.
TEST_F(WebApiTest, EachRequestCheckRefusesWithItsStatus) {
  WebLogin alice = web.login(kAlice, "alice-password");
  const std::string url = web.site.url("a");
  const std::string job = json{{"url", url}}.dump();
  // Some rows follow from the code's limits. A description of 17000 bytes passes the cap of 16384.
  // The euro sign has no place in code page 866. A line break would let a value start a second
  // line in the job file. GetExec is not among the members a job may give. "../x/hold" splits in
  // jobAction into the id ".." and the action "x/hold", which is no action.
  const FailingRequest cases[] = {
      {"unknown Host", [](WebSite& w, const WebLogin& l) { return w.call("GET", "/api/v1/jobs", With(l.headers(), "Host: evil.example")); }, 421},
      {"unknown Host on the page", [](WebSite& w, const WebLogin&) { return w.call("GET", "/", {"Host: evil.example:8077"}); }, 421},
      {"no login", [](WebSite& w, const WebLogin&) { return w.call("GET", "/api/v1/jobs"); }, 401},
      {"forged cookie", [](WebSite& w, const WebLogin&) { return w.call("GET", "/api/v1/jobs", {"Cookie: qarvel_session=00"}); }, 401},
      {"no CSRF header", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", {"Cookie: " + l.cookie}, job); }, 403},
      {"wrong CSRF header", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", {"Cookie: " + l.cookie, "X-Qarvel-CSRF: " + std::string(64, 'a')}, job); }, 403},
      {"cross-site Origin", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", With(l.headers(), "Origin: http://evil.example"), job); }, 403},
      {"cross-site login", [&](WebSite& w, const WebLogin&) { return w.call("POST", "/api/v1/login", {"Origin: http://evil.example"}, R"({"user":"nobody","password":"alice-password"})"); }, 403},
      {"body over 16 KiB", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), json{{"url", url}, {"desc", std::string(17000, 'd')}}.dump()); }, 413},
      {"file scheme", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), R"({"url":"file:///etc/passwd"})"); }, 400},
      {"option as URL", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), R"({"url":"-o/etc/passwd"})"); }, 400},
      {"line break in a value", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), json{{"url", url}, {"desc", "x\r\nUser root"}}.dump()); }, 400},
      {"SHA-256 that is none", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), json{{"url", url}, {"sha256", "xyz"}}.dump()); }, 400},
      {"unknown field", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), json{{"url", url}, {"GetExec", "sh"}}.dump()); }, 400},
      {"not JSON", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), "url=x"); }, 400},
      {"a character of no code page", [&](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs", l.headers(), json{{"url", url}, {"desc", "\xE2\x82\xAC"}}.dump()); }, 400},
      {"no such job", [](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs/none.job/hold", l.headers()); }, 404},
      {"job id with a slash", [](WebSite& w, const WebLogin& l) { return w.call("POST", "/api/v1/jobs/../x/hold", l.headers()); }, 404},
  };
  for (const FailingRequest& c : cases) {
    const HttpAnswer answer = c.send(web, alice);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    // Each refusal must also be JSON with an "error" member, including the ones for the page and
    // for a request without a login.
    EXPECT_TRUE(Body(answer).contains("error")) << c.what << ": " << answer.body;
  }
  // Checked once after all rows: a request that was refused but still left a job file behind would
  // show here.
  EXPECT_TRUE(web.site.jobFiles().empty());
}

TEST_F(WebApiTest, SessionsEndAtLogoutAndAtEachLoginAndAccountsChangeWithoutARestart) {
  WebLogin first = web.login(kAlice, "alice-password");
  WebLogin second = web.login(kAlice, "alice-password");
  // Two logins of the same user must give two sessions, which the logout below relies on to end
  // one and keep the other.
  EXPECT_NE(first.cookie, second.cookie);
  const HttpAnswer page = web.call("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-security-policy"), "default-src 'self'");
  // Under default-src 'self' a browser does not run inline scripts, so a script written into the
  // page itself would be dead.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  EXPECT_NE(first.cookie.find("qarvel_session="), std::string::npos);
  const std::string setCookie = web.login(kAlice, "alice-password").cookie;
  // Logging out of the second session must leave the first alone: the next two requests give 401
  // and 200.
  EXPECT_EQ(web.call("POST", "/api/v1/logout", second.headers()).status, 200);
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", second.headers()).status, 401);
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", first.headers()).status, 200);

  // Removed: its session ends at once; added: it logs in, no restart.
  EXPECT_EQ(web.manage({"--remove-user", kAlice}), 0);
  // The same cookie worked just before the removal, so the 401 comes from the missing account and
  // not from an ended session.
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", first.headers()).status, 401);
  EXPECT_EQ(web.login(kAlice, "alice-password").status, 401);
  // The server has been running all along, so this login works only if it notices the changed
  // users file.
  web.addUser("bin", "bin-password");
  EXPECT_EQ(web.login("bin", "bin-password").status, 200);
  // ManageUsers checks the login name before it reads the password, so the good password on
  // standard input does not help.
  EXPECT_NE(web.manage({"--add-user", "no-such-login-here"}, "pw\n"), 0);

  // A token works without a session or a CSRF header; a wrong one does not.
  std::string token;
  ASSERT_EQ(web.manage({"--add-token", kBob}, {}, &token), 0);
  // --add-token prints the token with a line feed, which must not get into the Authorization
  // header.
  token.erase(token.find_last_not_of("\n") + 1);
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", {"Authorization: Bearer " + token}).status, 200);
  // The POST carries no CSRF header, which a session with a cookie would need.
  const HttpAnswer added = web.call("POST", "/api/v1/jobs", {"Authorization: Bearer " + token},
                                    json{{"url", web.site.url("by-token")}}.dump());
  EXPECT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", {"Authorization: Bearer qw_" + std::string(64, '0')}).status, 401);
  // The users file must not hold the token's text, so reading the file does not give it away.
  EXPECT_EQ(qarvel_test::ReadFile(web.web.path("QarvelWeb.users")).find(token), std::string::npos);
}

TEST_F(WebApiTest, AFailedJobIsRetriedAndASumIsTakenAlong) {
  WebLogin alice = web.login(kAlice, "alice-password");
  const std::string missing = addedId(alice, {{"url", web.site.url("missing")}});
  // It fails at once and again (suspended, then held after Repeat runs).
  json failed;
  // The lambda fills the outer `failed`, so the checks below and the failure message see the last
  // listing that was fetched.
  ASSERT_TRUE(qarvel_test::WaitFor([&] {
    failed = jobs(alice);
    return failed.size() == 1 && failed[0]["exit"] == 22;
  })) << failed.dump();
  EXPECT_EQ(failed[0]["reason"], "exit 22") << failed.dump();
  // Shows that the daemon accepts the retry; whether the job then succeeds is not looked at.
  const HttpAnswer retried = act(alice, missing, "retry");
  EXPECT_EQ(retried.status, 200) << retried.body;
  web.site.publish("summed", "abc");
  // Only the way of the sum into the job file is tested, not the comparison with the downloaded
  // bytes. The id serves as the file's name in the jobs folder.
  const std::string summed = addedId(alice, {{"url", web.site.url("summed")}, {"sha256", std::string(64, '0')}});
  EXPECT_NE(qarvel_test::ReadFile(web.site.path("jobs/" + summed)).find(std::string(64, '0')), std::string::npos);
}

// Five wrong passwords are answered with 401 but must take at least a second together; a steady
// clock keeps changes of the system time out of the measurement.
TEST_F(WebApiTest, FailedLoginsAreSlowedThenRefusedFor429) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(web.login(kBob, "wrong").status, 401);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
  // The password is right this time, so the refusal can only come from the failures counted
  // before.
  EXPECT_EQ(web.login(kBob, "bob-password").status, 429);
  // A body without user and password is still told apart as a bad request, even while Bob's logins
  // are being refused.
  EXPECT_EQ(web.call("POST", "/api/v1/login", {}, "{}").status, 400);
}

// First asks with the daemon running, then stops it while the web server stays up, and compares
// the same routes.
TEST_F(WebApiTest, StatusAndHealthTellWhetherTheDaemonAnswers) {
  WebLogin boss = web.login(kBoss, "boss-password");
  json status = Body(web.call("GET", "/api/v1/status", boss.headers()));
  EXPECT_EQ(status["reachable"], true);
  EXPECT_TRUE(status["version"].is_string());
  // No job was added in this test, so none can be running.
  EXPECT_EQ(status["running"], 0);
  EXPECT_EQ(web.call("GET", "/healthz").body, "ok\n");
  ASSERT_EQ(web.site.stop(), 0);
  EXPECT_EQ(web.call("GET", "/healthz").status, 503);
  status = Body(web.call("GET", "/api/v1/status", boss.headers()));
  // The status route still gives its JSON when the daemon is gone and reports that as a value,
  // whereas the health check and the job list turn it into a 503.
  EXPECT_EQ(status["reachable"], false);
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", boss.headers()).status, 503);
}

// Plain HTTP on all interfaces must keep the server from starting, and the message on standard
// error must name the reason, so that another failure to start does not pass for this one.
TEST(WebConfigurationTest, ListeningBeyondLoopbackNeedsTlsOrAProxy) {
  WebSite web;
  web.configure({}, "Listen 0.0.0.0:0\n");
  EXPECT_FALSE(web.startWeb());
  EXPECT_NE(web.web.stderrText().find("beyond loopback"), std::string::npos) << web.web.stderrText();
}

}  // namespace

namespace {

// With an idle time of one second, the pause of 2.1 seconds is more than twice the limit, which
// leaves room for coarse timing. No request is sent during the pause, as one could keep the
// session alive.
TEST(WebConfigurationTest, AnIdleSessionEnds) {
  WebSite web;
  web.configure({}, "SessionIdle 1\n");
  web.addUser("nobody", "idle-password");
  web.start();
  WebLogin login = web.login("nobody", "idle-password");
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", login.headers()).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(web.call("GET", "/api/v1/jobs", login.headers()).status, 401);
}

// HTTPS through the HTTP library's GnuTLS, beyond loopback, with a
// certificate made here; curl is the client.
TEST(WebConfigurationTest, WithACertificateItListensBeyondLoopbackOverHttps) {
  WebSite web;
  const std::string key = web.web.path("web.key"), cert = web.web.path("web.crt");
  // -nodes leaves the key without a passphrase, since the server reads the file with nobody there
  // to type one.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                           ShellQuoted(key) + " -out " + ShellQuoted(cert) + " >/dev/null 2>&1";
  // Without a usable openssl the test is skipped, as the missing tool says nothing about the
  // server.
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
  web.configure({}, "Listen 0.0.0.0:0\nTLSCert " + cert + "\nTLSKey " + key + "\n");
  // The health check answers "ok" only while the daemon does, so the daemon is started as well.
  web.site.start();
  ASSERT_TRUE(web.startWeb()) << web.web.stderrText();
  const std::string url = "https://127.0.0.1:" + std::to_string(web.port) + "/healthz";
  std::string answer;
  // The result of the wait is not used: the check after it compares the last answer and prints it
  // when it is wrong.
  qarvel_test::WaitFor([&] {
    // -k makes curl accept the certificate, which is self-signed and known to no authority.
    // --max-time ends a single try after ten seconds, so a hanging connection cannot block the
    // test.
    FILE* curl = ::popen(("curl -sk --max-time 10 " + ShellQuoted(url)).c_str(), "r");
    if (curl == nullptr) return false;
    char text[64] = {};
    answer.assign(text, std::fread(text, 1, sizeof text - 1, curl));
    ::pclose(curl);
    return answer == "ok\n";
  });
  EXPECT_EQ(answer, "ok\n");
}

}  // namespace
