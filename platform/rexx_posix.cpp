#include "platform/rexx.h"

#define INCL_RXSHV
#define INCL_RXFUNC
#define INCL_RXSUBCOM
#define INCL_RXQUEUE
#include <malloc.h>
#include <rexxsaa.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/processes.h"

namespace {

constexpr const char* kNoExternalCommands = "NOEXT_COMMANDS_AS_FUNCS";
constexpr const char* kCommandEnvironment = "CMD";

struct TableEntry {
  std::string name;
  RexxFunction function;
};

// Written when the hook runner is made and destroyed, read by every call of
// an external function on any thread.
std::mutex tableMutex;
std::vector<TableEntry> functionTable;

// The interpreter installs handlers for SIGINT, SIGTERM and SIGHUP and sets
// SIGPIPE back to its default whenever it sets up a thread. The daemon's own
// dispositions (SIGPIPE ignored, SIGCHLD counted) are taken before the first
// interpreter call and put back after each one.
constexpr int kSignalsTouched[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD};
struct sigaction daemonDispositions[std::size(kSignalsTouched)];

void RestoreSignalDispositions() {
  for (size_t i = 0; i < std::size(kSignalsTouched); ++i) {
    ::sigaction(kSignalsTouched[i], &daemonDispositions[i], nullptr);
  }
}

// Nesting of runs on this thread: only the outermost run may register and
// discard the thread's interpreter state.
thread_local int runDepth = 0;

// A string the interpreter allocated; released when it goes.
class InterpreterString {
 public:
  InterpreterString() = default;
  ~InterpreterString() {
    if (string.strptr != nullptr) RexxFreeMemory(string.strptr);
  }
  InterpreterString(const InterpreterString&) = delete;
  InterpreterString& operator=(const InterpreterString&) = delete;

  std::string text() const {
    return string.strptr ? std::string(string.strptr, string.strlength) : std::string();
  }

  RXSTRING string{0, nullptr};
};

// Puts `text` into a result string the interpreter offered, or into a larger
// one allocated the way the interpreter frees it. False when out of memory.
bool StoreResult(std::string_view text, PRXSTRING result) {
  if (text.size() > result->strlength || result->strptr == nullptr) {
    char* buffer = static_cast<char*>(RexxAllocateMemory(text.size() + 1));
    if (buffer == nullptr) return false;
    result->strptr = buffer;
  }
  if (!text.empty()) std::memcpy(result->strptr, text.data(), text.size());
  result->strlength = text.size();
  return true;
}

RexxFunction FindFunction(PCSZ name) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (const TableEntry& entry : functionTable) {
    if (::strcasecmp(entry.name.c_str(), name) == 0) return entry.function;
  }
  return nullptr;
}

// The one entry point the interpreter knows for every function of the table;
// it is told the name the script called.
APIRET APIENTRY CallFunction(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ /*queue*/,
                             PRXSTRING result) {
  RexxFunction function = FindFunction(name);
  if (function == nullptr) return kRexxIncorrectCall;
  std::vector<std::optional<std::string_view>> args(argc);
  for (ULONG i = 0; i < argc; ++i) {
    if (argv[i].strptr != nullptr) args[i] = std::string_view(argv[i].strptr, argv[i].strlength);
  }
  std::string answer;
  uint32_t rc = function(RexxArgs(args.data(), args.size()), answer);
  if (rc != 0) return rc;
  return StoreResult(answer, result) ? 0 : kRexxIncorrectCall;
}

// Host commands of a script: the operator's own command lines, run by the
// shell as a child of ours and waited for, with everything it started.
APIRET APIENTRY RunHostCommand(PRXSTRING command, PUSHORT flags, PRXSTRING result) {
  std::string line = command->strptr ? std::string(command->strptr, command->strlength) : "";
  ChildProcess shell;
  ApiRet rc = shell.start({"/bin/sh", "-c", line});
  long code;
  if (rc != NO_ERROR) {
    *flags = RXSUBCOM_FAILURE;
    code = -static_cast<long>(rc);
  } else {
    ChildResult child;
    rc = shell.waitEnd(child);
    (void)shell.reap();
    if (rc != NO_ERROR || child.termination != TC_EXIT) {
      // Ended by a signal (or not to be waited for): RC is negative.
      *flags = RXSUBCOM_FAILURE;
      code = -static_cast<long>(rc != NO_ERROR ? rc : child.termination);
    } else {
      *flags = child.exitCode == 0 ? RXSUBCOM_OK : RXSUBCOM_ERROR;
      code = static_cast<long>(child.exitCode);
    }
  }
  if (!StoreResult(std::to_string(code), result)) result->strlength = 0;
  return 0;
}

// One symbolic request for the variable `name` (which must outlive it).
SHVBLOCK VariableRequest(UCHAR code, std::string& name) {
  SHVBLOCK block{};
  block.shvcode = code;
  block.shvname.strptr = name.data();
  block.shvname.strlength = name.size();
  block.shvnamelen = name.size();
  return block;
}

// An unknown function name must be REXX error 43, never a program searched on
// PATH. The interpreter reads its options when it sets up a thread; they are
// set before main runs, while no other thread can read the environment.
bool AddInterpreterOptions() {
  const char* current = std::getenv("REGINA_OPTIONS");
  std::string options = current ? current : "";
  if (options.find(kNoExternalCommands) != std::string::npos) return true;
  if (!options.empty()) options += ' ';
  options += kNoExternalCommands;
  return ::setenv("REGINA_OPTIONS", options.c_str(), 1) == 0;
}

[[maybe_unused]] const bool interpreterOptionsSet = AddInterpreterOptions();

void RegisterTableOnThisThread() {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (const TableEntry& entry : functionTable) {
    (void)RexxRegisterFunctionExe(entry.name.c_str(), CallFunction);
  }
}

// Bumped whenever the function table changes: a thread whose state was
// built from an older table builds it again before its next run.
std::atomic<uint64_t> tableGeneration{0};

// The interpreter's state of one thread, kept from run to run: building it
// and registering the table again cost more than the run of a short hook.
// Nothing of a run reaches the next through it: the interpreter closes every
// stream a script opened when the run ends, and a run that leaves lines in
// the data queue has the state discarded, as does every kRunsPerState-th run,
// since each run leaves a few bytes behind in it. The state goes with its
// thread.
class ThreadInterpreter {
 public:
  ThreadInterpreter() = default;
  ~ThreadInterpreter() {
    if (!built_) return;
    discard();
    RestoreSignalDispositions();
  }
  ThreadInterpreter(const ThreadInterpreter&) = delete;
  ThreadInterpreter& operator=(const ThreadInterpreter&) = delete;

  // Before an outermost run: the table of the current generation and the
  // "CMD" handler registered on this thread.
  void prepare() {
    const uint64_t generation = tableGeneration.load();
    if (built_ && generation_ == generation) return;
    discard();
    RegisterTableOnThisThread();
    // Host commands go to a handler of our own, which runs them through a shell.
    (void)RexxRegisterSubcomExe(kCommandEnvironment, RunHostCommand, nullptr);
    built_ = true;
    generation_ = generation;
    runs_ = 0;
  }

  // After an outermost run.
  void finishRun() {
    ULONG queued = 0;  // left as it is for an empty queue
    (void)RexxQueryQueue(const_cast<char*>(kSessionQueue), &queued);
    if (queued != 0 || ++runs_ >= kRunsPerState) discard();
  }

  // Gives up this thread's state, also what registrations made outside a
  // run built; the next run builds it again.
  void discard() {
    if (built_) (void)RexxDeregisterSubcom(kCommandEnvironment, nullptr);
    built_ = false;
    ReginaCleanup();
  }

 private:
  static constexpr unsigned kRunsPerState = 1000;
  static constexpr const char* kSessionQueue = "SESSION";
  bool built_ = false;
  uint64_t generation_ = 0;
  unsigned runs_ = 0;
};

thread_local ThreadInterpreter threadInterpreter;

}  // namespace

void PrepareRexx() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < std::size(kSignalsTouched); ++i) {
      ::sigaction(kSignalsTouched[i], nullptr, &daemonDispositions[i]);
    }
    // A thread's interpreter state is built on its first run and again
    // after each discard. With the C library's default thresholds the memory
    // of a discarded state went back to the system and the next build paid
    // for faulting it in again, most of the time of a first run. Up to this
    // much free memory stays in the process instead; blocks this large are
    // mapped apart, as before.
    constexpr int kKeptFreeBytes = 2 << 20;
    ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
    ::mallopt(M_MMAP_THRESHOLD, kKeptFreeBytes);
  });
}

ApiRet RegisterRexxFunction(const char* name, RexxFunction function) {
  PrepareRexx();
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    functionTable.push_back({name, function});
  }
  ++tableGeneration;
  ApiRet rc = RexxRegisterFunctionExe(name, CallFunction);
  RestoreSignalDispositions();
  return rc;
}

ApiRet DeregisterRexxFunction(const char* name) {
  PrepareRexx();
  bool empty;
  {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (auto it = functionTable.begin(); it != functionTable.end(); ++it) {
      if (::strcasecmp(it->name.c_str(), name) == 0) {
        functionTable.erase(it);
        break;
      }
    }
    empty = functionTable.empty();
  }
  ++tableGeneration;
  ApiRet rc = RexxDeregisterFunction(name);
  if (empty && runDepth == 0) threadInterpreter.discard();
  RestoreSignalDispositions();
  return rc;
}

void DiscardRexxThreadState() {
  PrepareRexx();
  if (runDepth != 0) return;
  threadInterpreter.discard();
  RestoreSignalDispositions();
  // The memory kept for the next run's state (see PrepareRexx) is not wanted
  // by a thread that has no run to come soon.
  ::malloc_trim(0);
}

RexxRunResult RunRexxScript(const std::string& path, const std::optional<std::string>& argument) {
  PrepareRexx();
  bool outermost = runDepth == 0;
  if (outermost) threadInterpreter.prepare();
  RexxRunResult run;
  {
    RXSTRING arg{0, nullptr};
    if (argument) {
      arg.strptr = const_cast<char*>(argument->data());
      arg.strlength = argument->size();
    }
    InterpreterString value;
    SHORT scriptRc = 0;
    ++runDepth;
    APIRET rc = RexxStart(argument ? 1 : 0, argument ? &arg : nullptr, path.c_str(), nullptr,
                          kCommandEnvironment, RXFUNCTION, nullptr, &scriptRc, &value.string);
    --runDepth;
    run.rc = static_cast<int32_t>(rc);
    if (value.string.strptr != nullptr) run.value = value.text();
  }
  if (outermost) threadInterpreter.finishRun();
  RestoreSignalDispositions();
  return run;
}

uint32_t RexxPoolSet(std::string_view name, std::string_view value) {
  std::string nameCopy(name);
  std::string valueCopy(value);
  SHVBLOCK block = VariableRequest(RXSHV_SYSET, nameCopy);
  block.shvvalue.strptr = valueCopy.data();
  block.shvvalue.strlength = valueCopy.size();
  block.shvvaluelen = valueCopy.size();
  if (RexxVariablePool(&block) == RXSHV_NOAVL) return kRexxVarNotAvailable;
  return block.shvret;
}

uint32_t RexxPoolFetch(std::string_view name, std::optional<std::string>& value) {
  value.reset();
  std::string nameCopy(name);
  SHVBLOCK block = VariableRequest(RXSHV_SYFET, nameCopy);  // the interpreter allocates the value
  InterpreterString fetched;
  ULONG rc = RexxVariablePool(&block);
  fetched.string = block.shvvalue;
  if (rc == RXSHV_NOAVL) return kRexxVarNotAvailable;
  if ((block.shvret & RXSHV_MEMFL) == 0) value = fetched.text();
  return block.shvret;
}
