#include "daemon/config/settings_source.h"

#include <utility>

#include "daemon/log/log.h"

SettingsSource::SettingsSource(Logger& log) : log_(log) {}

std::shared_ptr<const Settings> SettingsSource::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

std::shared_ptr<const Settings> SettingsSource::inForce() const {
  std::shared_ptr<const Settings> settings = current();
  return settings ? settings : std::make_shared<const Settings>();
}

void SettingsSource::publish(std::shared_ptr<const Settings> settings) {
  // Without settings, or without a Log, the daemon logs next to its program.
  log_.setFile(settings && settings->Log && !settings->Log->empty() ? *settings->Log : PresetLogFile());
  std::shared_ptr<const Settings> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(published_, std::move(settings));
  }
  // The old snapshot goes (if this was its last reader) outside the lock.
}
