#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

// Where the blocked signals are read, and the wake-up of the reader. The
// process has one set of termination signals, so there is one of these; it is
// made on first use and lives until the process ends.
struct SignalReader {
  std::once_flag made;
  int signals = -1;
  int wake = -1;
  int childEnds = -1;  // counts SIGCHLD from WatchChildEnds on
  bool (*awaited)(int pid) = nullptr;  // ends not counted, set before the handler

  void make() {
    std::call_once(made, [this] {
      sigset_t set = TerminationSignals();
      signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
      wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      childEnds = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    });
  }
};

SignalReader reader;

// On whatever thread the signal finds: only the count, which is safe there.
// Ends close together give one signal, which tells the first of them.
void CountChildEnd(int, siginfo_t* info, void*) {
  const bool exited = info->si_code == CLD_EXITED || info->si_code == CLD_KILLED || info->si_code == CLD_DUMPED;
  if (exited && reader.awaited != nullptr && reader.awaited(info->si_pid)) return;
  const int saved = errno;
  uint64_t one = 1;
  (void)!::write(reader.childEnds, &one, sizeof one);
  errno = saved;
}

// Whether a child has ended since the last look; takes the count.
bool TakeChildEnds() {
  uint64_t count = 0;
  return ::read(reader.childEnds, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

// A signal that is pending now, or 0.
int TakeSignal() {
  struct signalfd_siginfo info;
  ssize_t n = ::read(reader.signals, &info, sizeof info);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  reader.make();
}

int WaitTerminationSignal() {
  reader.make();
  if (reader.signals < 0 || reader.wake < 0) return 0;
  for (;;) {
    struct pollfd fds[3] = {{reader.signals, POLLIN, 0}, {reader.wake, POLLIN, 0}, {reader.childEnds, POLLIN, 0}};
    int n = ::poll(fds, reader.childEnds >= 0 ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[0].revents & POLLIN) {
      int signo = TakeSignal();
      if (signo != 0) return signo;
    }
    // The wake-up is never consumed: every later wait ends at once too.
    if (fds[1].revents & POLLIN) return 0;
    if ((fds[2].revents & POLLIN) && TakeChildEnds()) return SIGCHLD;
    // A descriptor that can no longer be polled would make this loop spin.
    if ((fds[0].revents | fds[1].revents | fds[2].revents) & (POLLERR | POLLHUP | POLLNVAL)) return 0;
  }
}

void WatchChildEnds(bool (*awaited)(int pid)) {
  reader.make();
  if (reader.childEnds < 0) return;
  reader.awaited = awaited;
  struct sigaction counting {};
  counting.sa_sigaction = CountChildEnd;
  counting.sa_flags = SA_RESTART | SA_NOCLDSTOP | SA_SIGINFO;
  sigemptyset(&counting.sa_mask);
  ::sigaction(SIGCHLD, &counting, nullptr);
}

bool IsChildEndSignal(int number) { return number == SIGCHLD; }

void WakeSignalWaiter() {
  reader.make();
  if (reader.wake < 0) return;
  uint64_t one = 1;
  while (::write(reader.wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool IsReloadSignal(int number) { return number == SIGHUP; }
