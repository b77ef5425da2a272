/*
 * Runs a std::function on a new pthread. Create moves the body to the heap and hands its address
 * to RunBody, which owns it from then on and destroys it, with its captures, on the new thread.
 * Thread keeps the handle until join, while a detached start drops it.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <cerrno>
#include <memory>
#include <new>
#include <type_traits>

static_assert(std::is_same_v<pthread_t, unsigned long>, "Thread keeps a pthread_t");

namespace {

// The interpreter that hook scripts run in needs a deep stack; never go below
// this even where the platform's default is smaller.
constexpr size_t kMinStack = 2 * 1024 * 1024;

void* RunBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

ApiRet Create(pthread_t& handle, std::function<void()> body, bool detached) {
  auto heapBody = std::unique_ptr<std::function<void()>>(
      new (std::nothrow) std::function<void()>(std::move(body)));
  if (!heapBody) return ERROR_NOT_ENOUGH_MEMORY;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  size_t stack = 0;
  // A default of 8 MiB is kept, one of 512 KiB is raised to 2 MiB.
  if (::pthread_attr_getstacksize(&attr, &stack) == 0 && stack < kMinStack) {
    ::pthread_attr_setstacksize(&attr, kMinStack);
  }
  if (detached) ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // If this fails, heapBody frees the body on return. If it succeeds, the thread may already have
  // deleted the body, so it must not be touched from here on.
  int err = ::pthread_create(&handle, &attr, RunBody, heapBody.get());
  ::pthread_attr_destroy(&attr);
  if (err != 0) return err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : MapErrno(err);
  heapBody.release();  // the new thread owns it now
  return NO_ERROR;
}

}  // namespace

Thread::~Thread() { join(); }

ApiRet Thread::start(std::function<void()> body) {
  // A second start would overwrite handle_, and the first thread could never be joined.
  if (started_) return ERROR_INVALID_PARAMETER;
  pthread_t handle;
  ApiRet rc = Create(handle, std::move(body), false);
  if (rc != NO_ERROR) return rc;
  handle_ = handle;
  started_ = true;
  return NO_ERROR;
}

void Thread::join() {
  if (!started_) return;
  ::pthread_join(handle_, nullptr);
  // Lets start be used again and keeps the destructor from joining twice.
  started_ = false;
}

ApiRet StartDetachedThread(std::function<void()> body) {
  pthread_t handle;
  return Create(handle, std::move(body), true);
}
