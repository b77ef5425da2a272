// Watching folders for files that arrive in them: a file renamed into a
// watched folder, or written and closed there.
//
// A watch follows the folder it was set on, not its path: a folder that is
// renamed, removed or replaced is reported gone once, and its path must be
// watched anew (FolderIdentity tells whether the path still names the folder
// watched). When more events came than the system keeps, they are lost and
// one overflow is reported instead: files may then have arrived unseen. A
// `FolderWatch` owns its descriptors and closes them in its destructor; one
// thread waits on it, and any thread may interrupt that wait.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os_error.h"

class FolderWatch {
 public:
  enum class EventKind { kArrived, kOverflow, kGone };
  struct Event {
    EventKind kind;
    int watch;              // the id from add; -1 for an overflow
    std::string_view name;  // the arrived file's name, else empty
  };
  using Handler = std::function<void(const Event& event)>;

  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  ApiRet rc = 0;  // of the creation; every call fails when it is not 0

  // Starts watching the folder at `path`; `watch` receives its id.
  [[nodiscard]] ApiRet add(const std::string& path, int& watch);
  void remove(int watch);
  // Waits up to `timeoutMs` (SEM_INDEFINITE_WAIT: without limit) for events
  // and hands each to `handle`; 0 when events came or the wait was
  // interrupted, ERROR_TIMEOUT when nothing came.
  [[nodiscard]] ApiRet wait(int32_t timeoutMs, const Handler& handle);
  // Ends the current or the next wait at once. Thread-safe.
  void interrupt();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The device and inode of the folder at `path`.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};
[[nodiscard]] ApiRet QueryFolderId(const std::string& path, FolderId& id);
