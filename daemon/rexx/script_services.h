// What the external functions work with. The interpreter calls them with no
// word of who runs the script, so the hook runner binds itself to the thread
// for the length of each script run, and the functions reach the daemon's
// objects through RunningHooks(). A function called outside a hook's run
// (never, in the daemon) finds nothing and answers FAIL.
#pragma once

class EventSem;
class HookRunner;
class JobQueue;
class Logger;
class SettingsSource;

struct ScriptServices {
  SettingsSource& settings;
  Logger& log;
  EventSem& stopEvent;    // StopEvent, posted by QrvRexxExit
  EventSem& rescanEvent;  // RescanEvent, posted by QrvRexxRefreshFileQueue
};

// The hook runner whose script runs on this thread; null when none runs.
HookRunner* RunningHooks();
