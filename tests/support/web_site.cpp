/*
 * Drives the daemon and the web service as programs of their own: configure writes both
 * configurations, manage runs the web binary once for a command, and start brings up the daemon
 * before the web service. The service listens on a port picked at run time, which startWeb reads
 * from its standard error and the later HTTP calls rely on. So configure comes before addUser and
 * start, and login before waitStatus.
 */
#include "tests/support/web_site.h"

#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "client/qarvelctl_runner.h"

namespace qarvel_test {

WebSite::WebSite() : web(QARVELWEB_PATH, "QarvelWeb") {}

WebSite::~WebSite() {
  if (web.running()) {
    web.signal(SIGTERM);
    web.waitExit(std::chrono::seconds(10));
  }
  if (site.daemon.running()) site.stop();
}

void WebSite::configure(const std::string& daemonExtra, const std::string& webExtra, unsigned limitProcess) {
  site.configure("EventLog events.log\n" + daemonExtra, limitProcess);
  WriteFile(site.path("events.log"), "");
  // Port 0 lets the system pick a free port; startWeb learns the number from the service's output.
  web.writeConfig("Listen 127.0.0.1:0\nJobPath " + site.path("jobs") + "\nHistory " + site.path("history.hst") +
                  "\nEventLog " + site.path("events.log") + "\n" + webExtra);
}

int WebSite::manage(const std::vector<std::string>& args, const std::string& input, std::string* out) {
  // The exit status of a pipeline is that of its last command, so the code returned is the web
  // binary's, not printf's.
  std::string command = "printf %s " + ShellQuoted(input) + " | " + ShellQuoted(web.binary());
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  command += " " + ShellQuoted(web.configPath()) + " 2>" + ShellQuoted(web.path(".manage.err"));
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  const int status = ::pclose(pipe);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WebSite::addUser(const std::string& name, const std::string& password, bool isOperator) {
  std::vector<std::string> args = {"--add-user", name};
  if (isOperator) args.push_back("--operator");
  manage(args, password + "\n");
}

bool WebSite::startWeb() {
  web.start({web.configPath()}, {{"QARVEL_PIPE_DIR", site.daemon.dir()}});
  std::string err;
  // The wait also ends when the process has died, so a failed start need not use up the whole
  // time.
  const bool listening = WaitFor([&] {
    err = web.stderrText();
    return err.find(" port ") != std::string::npos || !web.running();
  });
  const size_t at = err.find(" port ");
  if (!listening || at == std::string::npos) return false;
  // The text searched for is six characters long and stoi stops at the first non-digit: " port
  // 8080\n" gives 8080.
  port = static_cast<uint16_t>(std::stoi(err.substr(at + 6)));
  return true;
}

void WebSite::start() {
  site.start();
  startWeb();
  WaitFor([&] { return call("GET", "/healthz").status == 200; }, e2e::kLongWait);
}

WebLogin WebSite::login(const std::string& user, const std::string& password) const {
  WebLogin login;
  const HttpAnswer answer = call("POST", "/api/v1/login", {"Content-Type: application/json"},
                                 nlohmann::json{{"user", user}, {"password", password}}.dump());
  login.status = answer.status;
  const std::string& cookie = answer.header("set-cookie");
  // Keeps the name and value only: "qarvel_session=abc; Path=/" becomes "qarvel_session=abc".
  // Without a semicolon find gives npos and the whole text stays.
  login.cookie = cookie.substr(0, cookie.find(';'));
  const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  if (body.is_object() && body.contains("csrf")) {
    login.csrf = body["csrf"].get<std::string>();
    login.isOperator = body["operator"].get<bool>();
  }
  return login;
}

bool WebSite::waitStatus(const WebLogin& login, const std::string& id, const std::string& status) const {
  return WaitFor(
      [&] {
        const HttpAnswer answer = call("GET", "/api/v1/jobs", login.headers());
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        if (!body.is_object() || !body.contains("jobs")) return false;
        // A listed job decides by its own status; an id that is not in the list matches only an
        // empty status.
        for (const auto& job : body["jobs"])
          if (job.value("id", "") == id) return job.value("status", "") == status;
        return status.empty();
      },
      e2e::kLongWait);
}

}  // namespace qarvel_test
