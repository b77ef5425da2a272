// The daemon's settings as one published snapshot. Readers on any thread take
// current() and keep the pointer for as long as they use its texts, so a
// change (which publishes a changed copy) never frees a text under a reader.
#pragma once

#include <memory>
#include <mutex>

#include "daemon/config/settings.h"

class Logger;

class SettingsSource {
 public:
  // `log` follows the Log setting of every snapshot published.
  explicit SettingsSource(Logger& log);
  SettingsSource(const SettingsSource&) = delete;
  SettingsSource& operator=(const SettingsSource&) = delete;

  // The snapshot in force; null before the first publication and after the
  // last (shut-down publishes none).
  std::shared_ptr<const Settings> current() const;
  // The same, but empty settings (every key absent) when none are published.
  std::shared_ptr<const Settings> inForce() const;
  void publish(std::shared_ptr<const Settings> settings);

 private:
  Logger& log_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Settings> published_;
};
