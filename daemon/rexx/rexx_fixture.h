// What the hook and function tests share: a daemon folder of their own with
// job, download, home and hook directories and its log, settings read from a
// real configuration file and published through a test context, and a hook
// runner working with that context. Scripts are written into the hook
// directory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/queue/job_events.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"
#include "tests/support/daemon_fixture.h"
#include "tests/support/test_context.h"

// Counts the script runs the hook runner tells of, and those that failed.
struct HookRunCount : JobEvents {
  void hookRun(bool ok) override { ++(ok ? ran : failed); }
  std::atomic<int> ran{0};
  std::atomic<int> failed{0};
};

class RexxFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Reads the configuration (the fixed folder lines plus `extraLines`) and
  // publishes the settings.
  void loadSettings(const std::string& extraLines = "");

  // Writes the script `name` into HookDir. Its body can `call put value` to
  // append one line to the result file.
  std::string writeScript(const std::string& name, const std::string& body) const;
  // Runs `body` as the notice hook `hook` and answers the lines it put.
  std::string runNotice(SettingKey hook, const std::string& body,
                        const Text& argument = std::nullopt);
  std::string output() const { return qarvel_test::ReadFile(outPath()); }
  std::string outPath() const { return dir / "out.txt"; }
  std::string logText() const { return qarvel_test::ReadFile(dir / "q.log"); }

  qarvel_test::TempDir dir;
  TestContext context;
  HookRunCount runs;
  std::unique_ptr<HookRunner> hooks;
};
