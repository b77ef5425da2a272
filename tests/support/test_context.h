// The daemon's process-wide objects for a test, built as start-up builds
// them: the four semaphores, the flag of a termination signal, the logger and
// the settings source it follows. A fixture publishes its settings through
// `settings` and hands the pieces to what it tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/config/settings_source.h"
#include "daemon/log/log.h"
#include "daemon/queue/queshed.h"
#include "daemon/queue/queue_hooks.h"
#include "platform/semaphores.h"

struct TestContext {
  EventSem StopEvent;
  EventSem RescanEvent;
  MutexSem LogMutex;
  MutexSem QueueMutex;
  std::atomic<int> ExceptionSeen{0};
  Logger log{LogMutex, std::string()};
  SettingsSource settings{log};
  NoHooks noHooks;

  // What a queue of this context works with; no scripts unless `hooks`.
  QueueContext queue(QueueHooks* hooks = nullptr) {
    return QueueContext{QueueMutex, log, settings, hooks ? *hooks : noHooks, ExceptionSeen};
  }
  // Publishes a changed copy of the settings in force.
  template <typename Edit>
  void changeSettings(Edit edit) {
    auto changed = std::make_shared<Settings>(*settings.inForce());
    edit(*changed);
    settings.publish(changed);
  }
};
