#include "daemon/control/pipe_server.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "daemon/config/settings.h"
#include "daemon/config/settings_source.h"
#include "daemon/control/pipe_request.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kRetryMs = 1000;
constexpr uint32_t kMsgClientRefused = 127;

// The group of the OperatorGroup setting; none without the setting. The
// configuration's check has made sure that the group exists.
std::optional<uint32_t> OperatorGroupId(const SettingsSource& source) {
  std::shared_ptr<const Settings> settings = source.current();
  uint32_t gid = 0;
  if (!settings || !settings->OperatorGroup || GroupIdByName(*settings->OperatorGroup, gid) != NO_ERROR)
    return std::nullopt;
  return gid;
}

}  // namespace

bool PipeServer::create() {
  const char* name = MessageText(84);
  bool reported = false;
  std::optional<uint32_t> operatorGroup = OperatorGroupId(context_.settings);
  for (;;) {
    ApiRet rc = server_.create(name, operatorGroup);
    if (rc == NO_ERROR) return true;
    // Another daemon may own the name for a long time: say so once only,
    // and to whoever started this one too.
    if (!reported) {
      LogEcho echo;
      ReportOsError(context_.log, rc, "DosCreateNPipe");
    }
    reported = true;
    if (!server_.pause(kRetryMs)) return false;
  }
}

PipeServer::~PipeServer() { waitForClients(); }

void PipeServer::run() {
  if (server_.woken() || !create()) return;
  for (;;) {
    LocalPipe client;
    uint32_t peerUid = 0;
    ApiRet rc = server_.connect(client, peerUid);
    if (rc == ERROR_INTERRUPT) break;
    if (rc == ERROR_ACCESS_DENIED) {
      ReportOsError(context_.log, rc, MessageText(kMsgClientRefused), peerUid);
      continue;
    }
    if (rc != NO_ERROR) {
      ReportOsError(context_.log, rc, "DosConnectNPipe");
      if (!server_.pause(kRetryMs)) break;
      continue;
    }
    if (!startClient(std::move(client), peerUid)) continue;
  }
  waitForClients();
}

bool PipeServer::startClient(LocalPipe client, uint32_t peerUid) {
  {
    // A thread that has served its client and waits for the next one takes
    // this one: a new connection then costs no thread start. It is woken
    // after the lock is let go, so that it does not wake into it.
    std::unique_lock<std::mutex> guard(clientsLock_);
    if (handed_.size() < idle_) {
      handed_.push_back(Handed{std::move(client), peerUid});
      guard.unlock();
      clientWaiting_.notify_one();
      return true;
    }
    if (clients_ >= kMaxPipeClients) return false;
    ++clients_;
  }
  auto first = std::make_shared<Handed>(Handed{std::move(client), peerUid});
  ApiRet rc = StartDetachedThread([this, first] { serveClients(std::move(*first)); });
  if (rc == NO_ERROR) return true;
  std::lock_guard<std::mutex> guard(clientsLock_);
  --clients_;
  clientsDone_.notify_all();
  return false;
}

void PipeServer::serveClients(Handed next) {
  for (;;) {
    serve(next.pipe, next.peerUid);
    next.pipe.close();
    std::unique_lock<std::mutex> guard(clientsLock_);
    ++idle_;
    clientWaiting_.wait_for(guard, std::chrono::milliseconds(kIdleMs),
                            [this] { return !handed_.empty() || closing_; });
    // A client handed over is still taken when closing: serve() lets it go
    // at once, the server being woken.
    if (handed_.empty()) {
      --idle_;
      --clients_;
      clientsDone_.notify_all();
      return;
    }
    --idle_;
    next = std::move(handed_.front());
    handed_.pop_front();
  }
}

void PipeServer::waitForClients() {
  std::unique_lock<std::mutex> guard(clientsLock_);
  closing_ = true;
  clientWaiting_.notify_all();
  clientsDone_.wait(guard, [this] { return clients_ == 0; });
}

void PipeServer::serve(LocalPipe& client, uint32_t peerUid) {
  // A client that sends nothing, or reads no answer, for ClientTimeout
  // seconds is let go; so is one whose bytes make no answered request for
  // that long, however it spaces them.
  std::shared_ptr<const Settings> settings = context_.settings.current();
  const int32_t timeoutMs = settings && settings->ClientTimeout ? settings->ClientTimeout * 1000 : -1;
  settings.reset();
  client.setWriteTimeout(timeoutMs);
  char buffer[kPipeReadSize + 1];  // the read and the NUL after it
  uint64_t requestDeadline = 0;    // 0: no request under way
  for (;;) {
    int32_t waitMs = timeoutMs;
    if (timeoutMs >= 0 && requestDeadline != 0) {
      const uint64_t now = MonotonicMs();
      if (now >= requestDeadline) return;
      waitMs = static_cast<int32_t>(std::min<uint64_t>(requestDeadline - now, static_cast<uint64_t>(timeoutMs)));
    }
    size_t got = 0;
    File handedOver;  // the file an AddJob brings, closed after its request
    ApiRet rc = client.read(buffer, kPipeReadSize, got, waitMs, &handedOver);
    if (rc == ERROR_INTERRUPT || rc == ERROR_PIPE_NOT_CONNECTED || rc == ERROR_TIMEOUT) return;
    if (rc != NO_ERROR) {
      ReportOsError(context_.log, rc, "DosRead Pipe");
      return;
    }
    if (got == 0) return;  // the client closed its end
    if (requestDeadline == 0 && timeoutMs >= 0) requestDeadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    buffer[got] = '\0';
    PipeRequest request(context_, buffer, got, client);
    request.peerUid = peerUid;
    request.events = events_;
    request.wakeQueue = wakeQueue_;
    request.handedOver = &handedOver;
    {
      std::lock_guard<std::mutex> one(commands_);
      if (server_.woken()) return;
      (void)request.run();
    }
    if (request.answered()) requestDeadline = 0;
    request.flush();
    if (server_.woken()) return;
  }
}
