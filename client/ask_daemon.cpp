/*
 * Sends a request to the daemon over a local pipe and gathers the reply up to its ESC terminator.
 * AskDaemon opens a new pipe for each attempt and lets ReadAnswer's verdict decide between
 * returning and trying again. UseInstalledPipeDirectory changes the process environment, so it
 * must run before the requests it is meant for.
 */
#include <cstdlib>

#include "client/control_client.h"
#include "daemon/messages/message_catalog.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/local_pipe.h"

namespace {

constexpr uint32_t kRetryPauseMs = 100;

enum class Reading { kComplete, kNothing, kPart, kTimedOut };

// Reads up to the closing ESC; `answer` gets what came before it.
Reading ReadAnswer(LocalPipe& pipe, uint64_t deadline, std::string& answer) {
  answer.clear();
  for (;;) {
    uint64_t now = MonotonicMs();
    // Tested before the unsigned subtraction below, which would wrap past the deadline. With 5000
    // ms allowed and 1200 gone, the next read may wait 3800.
    if (now >= deadline) return Reading::kTimedOut;
    char bytes[4096];
    size_t got = 0;
    ApiRet rc = pipe.read(bytes, sizeof bytes, got, static_cast<int32_t>(deadline - now));
    if (rc == ERROR_TIMEOUT) return Reading::kTimedOut;
    if (rc != NO_ERROR || got == 0) return answer.empty() ? Reading::kNothing : Reading::kPart;
    std::string_view chunk(bytes, got);
    size_t esc = chunk.find('\x1b');
    // Without an ESC, substr(0, npos) takes the whole chunk; bytes after an ESC are dropped.
    answer.append(chunk.substr(0, esc));
    if (esc != std::string_view::npos) return Reading::kComplete;
  }
}

}  // namespace

void UseInstalledPipeDirectory(const char* dir) {
  if (dir == nullptr) return;
  const char* set = std::getenv("QARVEL_PIPE_DIR");
  // An empty value counts as unset, so overwrite must be 1 to replace it.
  if (set == nullptr || *set == '\0') setenv("QARVEL_PIPE_DIR", dir, 1);
}

AskResult AskDaemon(const std::string& request, uint32_t waitMs, uint32_t timeoutMs,
                    std::string& answer, ApiRet& rc, const File* attached) {
  const uint64_t start = MonotonicMs();
  for (;;) {
    LocalPipe pipe;
    rc = pipe.open(MessageText(84));
    if (rc != NO_ERROR) return AskResult::kNoDaemon;
    // A daemon that turns the connection away may do so before the request
    // is written; the read below tells.
    (void)(attached != nullptr ? pipe.writeWithFile(request.data(), request.size(), *attached)
                               : pipe.write(request.data(), request.size()));
    switch (ReadAnswer(pipe, MonotonicMs() + timeoutMs, answer)) {
      case Reading::kComplete:
        return AskResult::kAnswered;
      case Reading::kPart:
        return AskResult::kCutOff;
      case Reading::kTimedOut:
        return AskResult::kTimedOut;
      case Reading::kNothing:
        break;
    }
    // Tested after the attempt, so even waitMs 0 gets one try. Each retry has a fresh timeoutMs.
    if (MonotonicMs() - start >= waitMs) return AskResult::kTurnedAway;
    SleepMs(kRetryPauseMs);
  }
}
