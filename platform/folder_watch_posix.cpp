/*
 * Turns inotify records into arrived, overflow and gone events. The constructor opens two
 * non-blocking descriptors, the inotify queue and an eventfd for interrupts; wait polls both,
 * resets the eventfd, then reads one batch into the buffer in State and calls the handler for each
 * relevant record on the waiting thread. Removing a watch leaves records already queued, so a
 * later wait can still deliver events for that id.
 */
#include "platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kArrivalMask = IN_MOVED_TO | IN_CLOSE_WRITE;
// The kernel sends IN_IGNORED and IN_UNMOUNT unasked, so add does not request them.
constexpr uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// Room for about 2,000 events of short names per read.
constexpr size_t kReadBytes = 64 * 1024;

}  // namespace

struct FolderWatch::State {
  int inotify = -1;
  int wake = -1;
  alignas(struct inotify_event) char buffer[kReadBytes];
};

FolderWatch::FolderWatch() : state_(std::make_unique<State>()) {
  state_->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state_->inotify < 0) {
    rc = MapErrno(errno);
    return;
  }
  state_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->wake < 0) rc = MapErrno(errno);
}

FolderWatch::~FolderWatch() {
  if (state_->inotify >= 0) ::close(state_->inotify);
  if (state_->wake >= 0) ::close(state_->wake);
}

ApiRet FolderWatch::add(const std::string& path, int& watch) {
  if (rc != NO_ERROR) return rc;
  // c_str() would end at an embedded NUL, and a shorter path would be watched.
  if (path.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  int id = ::inotify_add_watch(state_->inotify, path.c_str(),
                               kArrivalMask | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (id < 0) {
    int err = errno;
    return err == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapErrno(err);
  }
  watch = id;
  return NO_ERROR;
}

void FolderWatch::remove(int watch) {
  if (rc == NO_ERROR && watch >= 0) (void)::inotify_rm_watch(state_->inotify, watch);
}

ApiRet FolderWatch::wait(int32_t timeoutMs, const Handler& handle) {
  if (rc != NO_ERROR) return rc;
  struct pollfd fds[2] = {{state_->inotify, POLLIN, 0}, {state_->wake, POLLIN, 0}};
  int ready = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
  if (ready < 0) return errno == EINTR ? NO_ERROR : MapErrno(errno);
  if (ready == 0) return ERROR_TIMEOUT;
  if (fds[1].revents != 0) {
    // Reading resets the counter; otherwise the eventfd would stay readable and each later poll
    // would return at once.
    uint64_t count;
    (void)!::read(state_->wake, &count, sizeof count);
  }
  if (fds[0].revents == 0) return NO_ERROR;
  ssize_t got = ::read(state_->inotify, state_->buffer, sizeof state_->buffer);
  if (got < 0) return errno == EAGAIN || errno == EINTR ? NO_ERROR : MapErrno(errno);
  for (ssize_t at = 0; at < got;) {
    const auto* raw = reinterpret_cast<const struct inotify_event*>(state_->buffer + at);
    // len counts the name's NUL padding: "moved.job" takes 16 bytes after the 16-byte header, so
    // the next record starts 32 bytes on.
    at += static_cast<ssize_t>(sizeof(struct inotify_event) + raw->len);
    if (raw->mask & IN_Q_OVERFLOW) {
      handle({EventKind::kOverflow, -1, {}});
    } else if (raw->mask & kGoneMask) {
      handle({EventKind::kGone, raw->wd, {}});
    } else if ((raw->mask & kArrivalMask) && !(raw->mask & IN_ISDIR) && raw->len > 0) {
      // The view points into the buffer, which the next read overwrites, so a handler must copy a
      // name it keeps.
      handle({EventKind::kArrived, raw->wd, std::string_view(raw->name, ::strnlen(raw->name, raw->len))});
    }
  }
  return NO_ERROR;
}

void FolderWatch::interrupt() {
  if (state_->wake < 0) return;
  uint64_t one = 1;
  (void)!::write(state_->wake, &one, sizeof one);
}

ApiRet QueryFolderId(const std::string& path, FolderId& id) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return MapErrno(errno);
  if (!S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
  id.device = static_cast<uint64_t>(info.st_dev);
  id.inode = static_cast<uint64_t>(info.st_ino);
  return NO_ERROR;
}
