/*
 * Looks up users and groups in the system's databases and keeps answers about login names in an
 * optional memo. A UserLookupScope sets the thread's threadMemo; UserIdByName consults the memo
 * behind it, falls back to LookUpUser and stores the answer there. Without a scope each call goes
 * to the database. Several threads may share a memo, whose map is guarded by its lock.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/semaphores.h"
#include "platform/thread_annotations.h"

ApiRet GroupIdByName(const std::string& name, uint32_t& gid) {
  // c_str() would end at an embedded NUL, and a shorter name than the one given would be looked
  // up.
  if (name.empty() || name.find('\0') != std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::vector<char> buffer(1024);
  for (;;) {
    struct group entry;
    struct group* found = nullptr;
    int rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1024 bytes while it is too small; once it has reached 1 MiB, ERANGE
    // counts as not found.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return ERROR_FILE_NOT_FOUND;
    gid = static_cast<uint32_t>(found->gr_gid);
    return NO_ERROR;
  }
}

bool ProcessMayUseGroup(uint32_t gid) {
  if (::geteuid() == 0 || ::getegid() == static_cast<gid_t>(gid)) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == static_cast<gid_t>(gid)) return true;
  return false;
}

std::optional<std::string> UserNameOf(uint32_t uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return std::nullopt;
    return std::string(found->pw_name);
  }
}

uint32_t DaemonUserId() { return static_cast<uint32_t>(::geteuid()); }

bool LoginNameExists(const std::string& name) { return UserIdByName(name).has_value(); }

namespace {

thread_local UserLookupMemo* threadMemo = nullptr;  // the one this thread answers from

// The look-up itself; `answered` is false when it failed (not the same as
// no such user), which is not remembered.
std::optional<uint32_t> LookUpUser(const std::string& name, bool& answered) {
  answered = true;
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user shows as rc 0 with `found` null; any other rc is treated as a failure that
    // the caller must not remember.
    if (rc != 0) answered = false;
    if (rc != 0 || found == nullptr) return std::nullopt;
    return static_cast<uint32_t>(found->pw_uid);
  }
}

struct Remembered {
  std::optional<uint32_t> uid;
  uint64_t untilMs = 0;
};

}  // namespace

struct UserLookupMemo::State {
  MutexSem lock;
  std::unordered_map<std::string, Remembered> names GUARDED_BY(lock);
};

UserLookupMemo::UserLookupMemo() : state_(std::make_unique<State>()) {}

UserLookupMemo::~UserLookupMemo() = default;

// The previous memo is saved before it is replaced. Scopes have to end in reverse order on the
// thread that made them, and `memo` must outlive its scope.
UserLookupScope::UserLookupScope(UserLookupMemo& memo) : outer_(threadMemo) { threadMemo = &memo; }

UserLookupScope::~UserLookupScope() { threadMemo = outer_; }

std::optional<uint32_t> UserIdByName(const std::string& name) {
  UserLookupMemo* memo = threadMemo;
  const uint64_t now = memo ? MonotonicMs() : 0;
  if (memo) {
    SemLock guard(memo->state_->lock);
    auto it = memo->state_->names.find(name);
    // A uid of none is an answer too: a name known to be missing is not looked up again. Stored
    // with `now` at 1000, an answer serves until 30999 and is looked up anew from 31000.
    if (it != memo->state_->names.end() && now < it->second.untilMs) return it->second.uid;
  }
  // Looked up outside the lock: other runs need not wait for a slow database.
  bool answered = false;
  std::optional<uint32_t> uid = LookUpUser(name, answered);
  if (memo && answered) {
    SemLock guard(memo->state_->lock);
    auto& names = memo->state_->names;
    // Only a new name empties a full memo; renewing one already there does not make it grow.
    if (names.size() >= UserLookupMemo::kUserMemoNames && names.find(name) == names.end()) names.clear();
    names[name] = Remembered{uid, now + UserLookupMemo::kUserMemoMs};
  }
  return uid;
}
