// QarvelWeb: the web page and API of one host's QarvelD.
//
//   QarvelWeb [CONFIGURATION]                          serve
//   QarvelWeb --add-user NAME [--operator] [CONFIGURATION]   password from standard input
//   QarvelWeb --remove-user NAME [CONFIGURATION]
//   QarvelWeb --add-token NAME [CONFIGURATION]         prints the new token
//
// Without CONFIGURATION the file next to the executable with the extension
// ".cnf" is read.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "client/control_client.h"
#include "daemon/config/text_helpers.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "web/http_daemon.h"
#include "web/web_service.h"

namespace {

// The limit in bytes that ReadPem passes on for a certificate or key file.
constexpr size_t kMaxPemFile = 1024 * 1024;
constexpr size_t kMaxPassword = 1024;

struct Options {
  std::string command;  // empty: serve
  std::string name;
  bool isOperator = false;
  std::optional<std::string> configuration;
};

// A macro defined as an empty text counts as no directory, the same as one not defined.
const char* BuiltInPipeDirectory() {
#ifdef QARVEL_CLIENT_PIPE_DIR
  return QARVEL_CLIENT_PIPE_DIR[0] != '\0' ? QARVEL_CLIENT_PIPE_DIR : nullptr;
#else
  return nullptr;
#endif
}

void Usage() {
  std::fprintf(stderr,
               "usage: QarvelWeb [CONFIGURATION]\n"
               "       QarvelWeb --add-user NAME [--operator] [CONFIGURATION]  (password on standard input)\n"
               "       QarvelWeb --remove-user NAME [CONFIGURATION]\n"
               "       QarvelWeb --add-token NAME [CONFIGURATION]\n");
}

// Accepts the arguments in any order, with at most one command and one configuration. In
// "--add-user ann --operator web.cnf" ann is the name and web.cnf the configuration. False means
// the usage text is due.
bool ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--add-user" || a == "--remove-user" || a == "--add-token") {
      if (!options.command.empty() || i + 1 >= args.size()) return false;
      options.command = a;
      // Steps over the name, so that the loop does not take it for the configuration.
      options.name = args[++i];
    } else if (a == "--operator") {
      options.isOperator = true;
    } else if (!a.empty() && a[0] != '-' && !options.configuration) {
      options.configuration = a;
    } else {
      return false;
    }
  }
  // Checked at the end because --operator may stand before --add-user.
  return !options.isOperator || options.command == "--add-user";
}

// "/etc/web.cnf" gives "/etc", "/web.cnf" gives "/", and a bare "web.cnf" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> ReadPem(const std::string& path) {
  std::string text;
  FileFacts facts;
  if (ReadPlacedFile(path, kMaxPemFile, text, facts) != NO_ERROR) return std::nullopt;
  return text;
}

// Carries out one command on the users file and returns the exit code. Any command other than the
// first two is taken as --add-token, since ParseOptions lets no fourth through.
int ManageUsers(const Options& options, const WebSettings& settings) {
  ApiRet rc = NO_ERROR;
  if (options.command == "--add-user") {
    if (!LoginNameExists(options.name)) {
      std::fprintf(stderr, "QarvelWeb: %s is no login name of this host\n", options.name.c_str());
      return 1;
    }
    std::string password;
    std::getline(std::cin, password);
    // getline removes the line feed only, so a line ending in CR LF would leave the CR in the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty() || password.size() > kMaxPassword) {
      std::fprintf(stderr, "QarvelWeb: give a password of 1 to %zu bytes on standard input\n", kMaxPassword);
      return 1;
    }
    const std::string hash = HashPassword(password);
    if (hash.empty()) return 1;
    rc = SaveUser(settings.Users, WebUser{options.name, options.isOperator, hash, {}});
  } else if (options.command == "--remove-user") {
    rc = RemoveUser(settings.Users, options.name);
  } else {
    std::string token;
    rc = AddToken(settings.Users, options.name, token);
    // The token goes to standard output alone and messages go to standard error, so a script can
    // capture it.
    if (rc == NO_ERROR) std::printf("%s\n", token.c_str());
  }
  // After these calls this code is taken to mean that the user is missing, not that the file
  // cannot be written.
  if (rc == ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "QarvelWeb: no user %s in %s\n", options.name.c_str(), settings.Users.c_str());
    return 1;
  }
  if (rc != NO_ERROR) {
    std::fprintf(stderr, "QarvelWeb: %s cannot be written (error %u)\n", settings.Users.c_str(), rc);
    return 1;
  }
  return 0;
}

int Serve(const WebSettings& settings) {
  HttpListen listen;
  listen.host = settings.ListenHost;
  listen.port = settings.ListenPort;
  if (settings.TLSCert) {
    std::optional<std::string> certificate = ReadPem(*settings.TLSCert);
    // Relies on settings in which TLSCert comes with a TLSKey.
    std::optional<std::string> key = ReadPem(*settings.TLSKey);
    if (!certificate || !key) {
      std::fprintf(stderr, "QarvelWeb: TLSCert or TLSKey cannot be read\n");
      return 1;
    }
    listen.certificate = *certificate;
    listen.key = *key;
  }
  // Must come before a thread is started: threads inherit the signal mask, and a termination
  // signal is to reach the wait below rather than end the process from a connection's thread.
  BlockTerminationSignals();
  // Declared before the server, so it is destroyed after it; the handler holds a reference to it.
  WebService service(settings);
  HttpDaemon server;
  if (ApiRet rc = server.start(listen, [&](const HttpRequest& r) { return service.handle(r); }); rc != NO_ERROR) {
    std::fprintf(stderr, "QarvelWeb: cannot listen on %s port %u (error %u)\n", listen.host.c_str(),
                 static_cast<unsigned>(listen.port), rc);
    return 1;
  }
  std::fprintf(stderr, "QarvelWeb: listening on %s port %u\n", listen.host.c_str(),
               static_cast<unsigned>(server.port()));
  std::fflush(stderr);
  (void)WaitTerminationSignal();
  // Streams end first, because stop() waits for the connection threads and one of them may be
  // blocked waiting for an event.
  service.stopStreams();
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return kExitUsage;
  }
  // Set before either branch below runs, for the server as for the user commands.
  UseInstalledPipeDirectory(BuiltInPipeDirectory());
  const std::string path = options.configuration.value_or(ModulePathWithExtension(".cnf"));
  ApiRet rc = NO_ERROR;
  std::optional<std::string> text = ReadWholeFile(path, rc);
  if (!text) {
    std::fprintf(stderr, "QarvelWeb: cannot read the configuration %s\n", path.c_str());
    return 1;
  }
  std::string problems;
  std::optional<WebSettings> settings = ReadWebSettings(*text, FolderOf(path), problems);
  if (!settings) {
    std::fprintf(stderr, "QarvelWeb: the configuration %s is not valid:\n%s", path.c_str(), problems.c_str());
    return 1;
  }
  // Needed by both branches: passwords and tokens are made in ManageUsers and the service runs in
  // Serve, so neither may start when this fails.
  if (!StartCrypto()) {
    std::fprintf(stderr, "QarvelWeb: libsodium cannot start\n");
    return 1;
  }
  return options.command.empty() ? Serve(*settings) : ManageUsers(options, *settings);
}
