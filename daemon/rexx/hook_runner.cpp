#include "daemon/rexx/hook_runner.h"

#include <utility>

#include "daemon/config/text_helpers.h"
#include "daemon/config/settings_source.h"
#include "daemon/rexx/hook_scripts.h"
#include "daemon/queue/job_events.h"
#include "daemon/rexx/rexx_functions.h"
#include "platform/rexx.h"

// Offers the external functions to scripts for as long as it lives.
struct HookRunner::Interpreter {
  Interpreter() {
    PrepareRexx();
    for (const RexxFunctionEntry& entry : kRexxFunctionTable) {
      (void)RegisterRexxFunction(entry.name, entry.function);
    }
    // Every run registers the table on its own thread. Until a hook runs, the
    // main thread need not hold the interpreter's state (most of an idle
    // daemon's heap).
    DiscardRexxThreadState();
  }
  ~Interpreter() {
    for (size_t i = kRexxFunctionCount; i-- > 0;) {
      (void)DeregisterRexxFunction(kRexxFunctionTable[i].name);
    }
  }
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;
};

namespace {

// Runs the script of `hook`: the name as given when it is absolute, else under
// HookDir. `currentHook` names the hook meanwhile. None when the path would be
// too long or the script is missing (reported once), which runs nothing.
thread_local HookRunner* tRunning = nullptr;

// Binds a hook runner to this thread for one script run; a script's
// function may run a nested hook, which restores the outer binding.
class RunningOnThisThread {
 public:
  explicit RunningOnThisThread(HookRunner& hooks) : previous_(std::exchange(tRunning, &hooks)) {}
  ~RunningOnThisThread() { tRunning = previous_; }
  RunningOnThisThread(const RunningOnThisThread&) = delete;
  RunningOnThisThread& operator=(const RunningOnThisThread&) = delete;

 private:
  HookRunner* previous_;
};

std::optional<RexxRunResult> RunHookScript(const SettingsSource& source, const char*& currentHook,
                                           MissingHookScripts& missing, SettingKey hook, const std::string& script,
                                           const Text& argument) {
  std::shared_ptr<const Settings> settings = source.current();
  std::optional<std::string> path = HookScriptPath(settings.get(), script);
  settings.reset();  // a script may publish new settings
  if (!path || !missing.present(hook, *path)) return std::nullopt;
  const char* previous = currentHook;
  currentHook = SettingKeyName(hook);
  RexxRunResult run = RunRexxScript(*path, argument);
  currentHook = previous;
  return run;
}

}  // namespace

HookRunner* RunningHooks() { return tRunning; }

HookRunner::HookRunner(const ScriptServices& services, JobEvents* events)
    : services_(services), missing_(services.log), events_(events), interpreter_(std::make_unique<Interpreter>()) {}

std::optional<RexxRunResult> HookRunner::runScript(SettingKey hook, const std::string& script,
                                                   const Text& argument) {
  RunningOnThisThread running(*this);
  std::optional<RexxRunResult> run = RunHookScript(services_.settings, currentHook_, missing_, hook, script, argument);
  // A configured script that is missing, or whose path is too long, ran
  // nothing: for the metrics a run that failed.
  if (events_) events_->hookRun(run && run->rc == 0);
  return run;
}

HookRunner::~HookRunner() = default;

void HookRunner::run(SettingKey hook, const Text& script, const Text& argument) {
  if (script) (void)runScript(hook, *script, argument);
}

bool HookRunner::runAndMatch(SettingKey hook, const char* keyword, const Text& script,
                             const Text& argument) {
  if (!script || keyword == nullptr) return false;
  std::optional<RexxRunResult> run = runScript(hook, *script, argument);
  return run && run->rc == 0 && run->value && EqualNoCase(*run->value, keyword);
}

void HookRunner::checkScripts(const Settings& settings) { missing_.check(settings); }
