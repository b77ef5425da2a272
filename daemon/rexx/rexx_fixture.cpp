/*
 * Sets up the part of the daemon that hook scripts depend on, in a temporary directory: events,
 * mutexes, published settings and a HookRunner, each reachable through its global. Derived tests
 * write a script, run it as a hook and read the lines it put into the output file. TearDown works
 * backwards, so that no global outlives its object.
 */
#include "daemon/rexx/rexx_fixture.h"

#include <cstdio>
#include <filesystem>

#include "daemon/core/globals.h"

void RexxFixture::SetUp() {
  stopEvent = std::make_unique<EventSem>();
  rescanEvent = std::make_unique<EventSem>();
  logMutex = std::make_unique<MutexSem>();
  queueMutex = std::make_unique<MutexSem>();
  StopEvent = stopEvent.get();
  RescanEvent = rescanEvent.get();
  LogMutex = logMutex.get();
  QueueMutex = queueMutex.get();
  SetPresetLogFileForTesting(dir / "preset.log");
  loadSettings();
  // Created last, when the settings and mutexes are in place.
  hooks = std::make_unique<HookRunner>();
  DaemonHooks = hooks.get();
}

void RexxFixture::TearDown() {
  DaemonHooks = nullptr;
  hooks.reset();
  PublishSettings(nullptr);
  SetPresetLogFileForTesting("");
  QueueMutex = nullptr;
  LogMutex = nullptr;
  RescanEvent = nullptr;
  StopEvent = nullptr;
}

void RexxFixture::loadSettings(const std::string& extraLines) {
  std::string config = dir / "q.cnf";
  qarvel_test::WriteFile(config, "Directory " + dir.path() +
                                     "\nJobPath jobs\nDownload download\nUserHome home\n"
                                     "Log q.log\nHookDir hooks\nGetExec fetch %U\n" +
                                     extraLines);
  std::shared_ptr<const Settings> settings = LoadSettings(config);
  // Stops before publishing, so invalid settings never take effect, and shows the preset log as
  // the reason.
  ASSERT_EQ(settings->Valid, 1u) << qarvel_test::ReadFile(dir / "preset.log");
  PublishSettings(settings);
}

std::string RexxFixture::writeScript(const std::string& name, const std::string& body) const {
  std::string path = dir / ("hooks/" + name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The exit after the body keeps a script that runs to its end from falling into the put routine.
  qarvel_test::WriteFile(path, "/* test hook */\nout = '" + outPath() + "'\n" + body +
                                   "\nexit\nput: call lineout out, arg(1)\nreturn\n");
  return path;
}

std::string RexxFixture::runNotice(SettingKey hook, const std::string& body, const Text& argument) {
  writeScript("notice.rexx", body);
  // lineout appends, so the old file must go for the result to show this run alone.
  std::remove(outPath().c_str());
  hooks->run(hook, std::string("notice.rexx"), argument);
  return output();
}
