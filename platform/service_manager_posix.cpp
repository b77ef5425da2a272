#include "platform/service_manager.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using NotifyCall = decltype(&sd_notify);

// libsystemd is loaded only when a manager listens: with the libraries it
// pulls in, it would hold a megabyte of every other daemon's memory.
NotifyCall Notifier() {
  static const NotifyCall notify = []() -> NotifyCall {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0') return nullptr;
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library != nullptr ? reinterpret_cast<NotifyCall>(dlsym(library, "sd_notify")) : nullptr;
  }();
  return notify;
}

void Notify(const char* state) {
  if (NotifyCall notify = Notifier()) (void)notify(0, state);
}

}  // namespace

void NotifyReady() { Notify("READY=1"); }

void NotifyReloading() {
  // The manager matches a reload to the clock at which it began.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t usec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  Notify(("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec)).c_str());
}

void NotifyStopping() { Notify("STOPPING=1"); }
