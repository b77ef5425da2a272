/*
 * Builds and takes down the environment in which test scripts run: settings loaded from a written
 * configuration file, a hook runner on top of them, and script files that report through a shared
 * result file. SetUp() must come before any script is run.
 */
#include "daemon/rexx/rexx_fixture.h"

#include <cstdio>
#include <filesystem>

void RexxFixture::SetUp() {
  SetPresetLogFileForTesting(dir / "preset.log");
  loadSettings();
  hooks = std::make_unique<HookRunner>(
      ScriptServices{context.settings, context.log, context.StopEvent, context.RescanEvent}, &runs);
}

void RexxFixture::TearDown() {
  // The hook runner refers to the context's settings and log, so it goes first.
  hooks.reset();
  context.settings.publish(nullptr);
  SetPresetLogFileForTesting("");
}

void RexxFixture::loadSettings(const std::string& extraLines) {
  std::string config = dir / "q.cnf";
  qarvel_test::WriteFile(config, "Directory " + dir.path() +
                                     "\nJobPath jobs\nDownload download\nUserHome home\n"
                                     "Log q.log\nHookDir hooks\nGetExec fetch %U\n" +
                                     extraLines);
  std::shared_ptr<const Settings> settings = LoadSettings(context.log, config);
  // On failure this returns before publishing, leaving the earlier settings in force.
  ASSERT_EQ(settings->Valid, 1u) << qarvel_test::ReadFile(dir / "preset.log");
  context.settings.publish(settings);
}

std::string RexxFixture::writeScript(const std::string& name, const std::string& body) const {
  std::string path = dir / ("hooks/" + name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The added exit keeps a body that runs to its end from falling into the put routine.
  qarvel_test::WriteFile(path, "/* test hook */\nout = '" + outPath() + "'\n" + body +
                                   "\nexit\nput: call lineout out, arg(1)\nreturn\n");
  return path;
}

std::string RexxFixture::runNotice(SettingKey hook, const std::string& body, const Text& argument) {
  writeScript("notice.rexx", body);
  std::remove(outPath().c_str());
  hooks->run(hook, std::string("notice.rexx"), argument);
  return output();
}
