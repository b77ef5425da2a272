// Lock rules that clang checks (-Wthread-safety): which mutex guards a
// field, which a function needs held, which it takes or gives back. Other
// compilers see nothing; the daemon's libraries are built with clang and
// -Werror=thread-safety in the test command, so a rule broken anywhere fails
// that build.
#pragma once

#if defined(__clang__)
#define QARVEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QARVEL_THREAD_ATTRIBUTE(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) QARVEL_THREAD_ATTRIBUTE(capability(name))
// An object that holds a lock for its lifetime.
#define SCOPED_CAPABILITY QARVEL_THREAD_ATTRIBUTE(scoped_lockable)
// A field read or written only with the lock held.
#define GUARDED_BY(lock) QARVEL_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(lock) QARVEL_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// The caller must hold the lock (and still does on return).
#define REQUIRES(...) QARVEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller must not hold the lock: the function takes it itself.
#define EXCLUDES(...) QARVEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function takes the lock and returns with it held.
#define ACQUIRE(...) QARVEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function gives the lock back.
#define RELEASE(...) QARVEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) QARVEL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to the lock it names.
#define RETURN_CAPABILITY(lock) QARVEL_THREAD_ATTRIBUTE(lock_returned(lock))
// The function tells the analysis that the lock is held (checked at run time
// or known from the call's context).
#define ASSERT_CAPABILITY(lock) QARVEL_THREAD_ATTRIBUTE(assert_capability(lock))
// The analysis does not look into the function (each use says why).
#define NO_THREAD_SAFETY_ANALYSIS QARVEL_THREAD_ATTRIBUTE(no_thread_safety_analysis)
