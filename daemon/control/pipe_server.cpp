#include "daemon/control/pipe_server.h"

#include "daemon/config/settings.h"
#include "daemon/control/pipe_request.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "platform/accounts.h"

namespace {

constexpr uint32_t kRetryMs = 1000;

// The group of the OperatorGroup setting; none without the setting. The
// configuration's check has made sure that the group exists.
std::optional<uint32_t> OperatorGroupId() {
  std::shared_ptr<const Settings> settings = CurrentSettings();
  uint32_t gid = 0;
  if (!settings || !settings->OperatorGroup || GroupIdByName(*settings->OperatorGroup, gid) != NO_ERROR)
    return std::nullopt;
  return gid;
}

}  // namespace

bool PipeServer::create() {
  const char* name = MessageText(84);
  bool reported = false;
  std::optional<uint32_t> operatorGroup = OperatorGroupId();
  for (;;) {
    ApiRet rc = server_.create(name, operatorGroup);
    if (rc == NO_ERROR) return true;
    // Another daemon may own the name for a long time: say so once only,
    // and to whoever started this one too.
    if (!reported) {
      LogEcho echo;
      ReportOsError(CurrentLogFile(), rc, "DosCreateNPipe");
    }
    reported = true;
    if (!server_.pause(kRetryMs)) return false;
  }
}

void PipeServer::run() {
  if (server_.woken() || !create()) return;
  for (;;) {
    LocalPipe client;
    uint32_t peerUid = 0;
    ApiRet rc = server_.connect(client, peerUid);
    if (rc == ERROR_INTERRUPT) return;
    if (rc == ERROR_ACCESS_DENIED) {
      ReportOsError(CurrentLogFile(), rc, "DosConnectNPipe (uid %u)", peerUid);
      continue;
    }
    if (rc != NO_ERROR) {
      ReportOsError(CurrentLogFile(), rc, "DosConnectNPipe");
      if (!server_.pause(kRetryMs)) return;
      continue;
    }
    serve(client, peerUid);
    if (server_.woken()) return;
  }
}

void PipeServer::serve(LocalPipe& client, uint32_t peerUid) {
  // A client that sends nothing, or reads no answer, for ClientTimeout
  // seconds is let go, so that it cannot keep the one-client server from
  // everyone else.
  std::shared_ptr<const Settings> settings = CurrentSettings();
  const int32_t timeoutMs = settings && settings->ClientTimeout ? settings->ClientTimeout * 1000 : -1;
  settings.reset();
  client.setWriteTimeout(timeoutMs);
  for (;;) {
    size_t got = 0;
    ApiRet rc = server_.read(client, buffer_, kPipeReadSize, got, timeoutMs);
    if (rc == ERROR_INTERRUPT || rc == ERROR_PIPE_NOT_CONNECTED || rc == ERROR_TIMEOUT) return;
    if (rc != NO_ERROR) {
      ReportOsError(CurrentLogFile(), rc, "DosRead Pipe");
      return;
    }
    if (got == 0) return;  // the client closed its end
    buffer_[got] = '\0';
    PipeRequest request(buffer_, got, client);
    request.peerUid = peerUid;
    request.events = events_;
    request.dispatch();
    if (server_.woken()) return;
  }
}
