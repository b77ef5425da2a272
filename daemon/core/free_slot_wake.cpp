#include "daemon/core/free_slot_wake.h"

#include "daemon/config/settings_source.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kWakeStopped = 1;
constexpr uint32_t kWakeFreed = 2;

}  // namespace

FreeSlotWake::FreeSlotWake(EventSem& stop, const SettingsSource& settings)
    : settings_(settings), wait_({{&stop, kWakeStopped}, {&freed_, kWakeFreed}}) {}

void FreeSlotWake::wake() {
  auto settings = settings_.current();
  if (settings && settings->StartOnFree != 0) (void)freed_.Post();
}

void FreeSlotWake::runEnded() { wake(); }

void FreeSlotWake::jobsQueued() { wake(); }

FreeSlotWake::Next FreeSlotWake::next(PassKind finished) {
  if (finished == PassKind::kRegular) {
    auto settings = settings_.current();
    regularAt_ = MonotonicMs() + (settings ? settings->LocalInterval : 0) * uint64_t{1000};
  }
  const uint64_t now = MonotonicMs();
  const int32_t left = regularAt_ > now ? static_cast<int32_t>(regularAt_ - now) : 0;
  uint32_t user = 0;
  // As ever, a wait that fails is followed by a pass.
  const bool woken = wait_.Wait(&user, left) == NO_ERROR;
  if (woken && user == kWakeStopped) return Next::kStop;
  // Reset before the pass: a wake posted during it is one more pass. A
  // regular pass that is due does what an early one would, and goes first,
  // so that wakes in quick succession never hold it back.
  if (woken) (void)freed_.Reset();
  return woken && MonotonicMs() < regularAt_ ? Next::kEarlyPass : Next::kRegularPass;
}
