// A site with the web service beside the daemon, set up the way an operator
// does: the end-to-end site (daemon, job folders, local HTTP server, the
// curl downloader) and a copy of QarvelWeb in a folder of its own, its
// configuration pointing at the daemon's job folder, history file and event
// log, and its users file made with QarvelWeb --add-user. Tests then speak
// HTTP to it as a browser or a script does.
#pragma once

#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/http_client.h"

namespace qarvel_test {

struct WebLogin {
  int status = 0;
  std::string cookie;  // "qarvel_session=..."
  std::string csrf;
  bool isOperator = false;
  HeaderLines headers() const { return {"Cookie: " + cookie, "X-Qarvel-CSRF: " + csrf}; }
};

class WebSite {
 public:
  WebSite();
  ~WebSite();

  e2e::Site site;
  DaemonProcess web;
  uint16_t port = 0;

  // The daemon's configuration (the event log and the history file on) with
  // `daemonExtra`, and the web service's with `webExtra`.
  void configure(const std::string& daemonExtra = {}, const std::string& webExtra = {}, unsigned limitProcess = 10);
  // QarvelWeb's command line on its configuration; the exit code.
  int manage(const std::vector<std::string>& args, const std::string& input = {}, std::string* out = nullptr);
  void addUser(const std::string& name, const std::string& password, bool isOperator = false);
  // Starts the daemon and the web service and waits for both to answer.
  void start();
  // Starts only the web service (the daemon may stay down).
  bool startWeb();

  HttpAnswer call(const std::string& method, const std::string& path, const HeaderLines& headers = {},
                  const std::string& body = {}) const {
    return HttpCall(port, method, path, headers, body);
  }
  WebLogin login(const std::string& user, const std::string& password) const;
  // Waits until the job `id` is listed for `login` with this status (or is
  // gone, for an empty status).
  bool waitStatus(const WebLogin& login, const std::string& id, const std::string& status) const;
};

}  // namespace qarvel_test
