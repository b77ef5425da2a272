/*
 * Checks what WaitTerminationSignal returns for signals, wake-ups and ended children. Each test
 * first calls BlockTerminationSignals, since SIGTERM and its like would otherwise end the process
 * by default. The waiting tests then raise an event, either before the wait or from a second
 * thread during it, and compare the result: a signal number, or 0 for a wake.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/threads.h"

namespace {

// Each test runs as a process of its own, so the wake-up of one test does not
// reach the next.

TEST(TerminationSignalsTest, SignalSentToTheProcessIsReadByTheWaiter) {
  BlockTerminationSignals();
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // A blocked signal stays pending, so sending it before the wait loses nothing.
    ASSERT_EQ(kill(getpid(), signo), 0);
    EXPECT_EQ(WaitTerminationSignal(), signo);
  }
}

TEST(TerminationSignalsTest, SignalThatArrivesDuringTheWaitEndsIt) {
  BlockTerminationSignals();
  Thread sender;
  ASSERT_EQ(sender.start([] {
              // If the waiter is slower than these 100 ms, the signal stays pending and the test
              // still passes.
              SleepMs(100);
              kill(getpid(), SIGTERM);
            }),
            NO_ERROR);
  EXPECT_EQ(WaitTerminationSignal(), SIGTERM);
}

TEST(TerminationSignalsTest, WakeEndsARunningWaitWithZero) {
  BlockTerminationSignals();
  Thread waker;
  ASSERT_EQ(waker.start([] {
              SleepMs(100);
              WakeSignalWaiter();
            }),
            NO_ERROR);
  EXPECT_EQ(WaitTerminationSignal(), 0);
}

TEST(TerminationSignalsTest, WakeBeforeTheWaitMakesEveryLaterWaitReturnZero) {
  BlockTerminationSignals();
  WakeSignalWaiter();
  EXPECT_EQ(WaitTerminationSignal(), 0);
  EXPECT_EQ(WaitTerminationSignal(), 0);
}

TEST(TerminationSignalsTest, ThreadsStartedAfterwardsKeepThemBlockedAndPipesIgnored) {
  BlockTerminationSignals();
  sigset_t mask;
  sigemptyset(&mask);
  Thread worker;
  // With a null new set, pthread_sigmask only reads the worker's own mask; the join completes that
  // before the checks.
  ASSERT_EQ(worker.start([&] { pthread_sigmask(SIG_BLOCK, nullptr, &mask); }), NO_ERROR);
  worker.join();
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_EQ(sigismember(&mask, signo), 1) << signo;
  struct sigaction action;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

// The end of a child that someone waits for by itself wakes nobody; any
// other child's end is told as SIGCHLD.
pid_t awaitedChild = 0;

// Returns once the child has ended; WNOWAIT leaves it unreaped, so the caller's waitpid still
// finds it.
pid_t EndedChild() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  siginfo_t info{};
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  return child;
}

TEST(ChildEndsTest, EndOfAnAwaitedChildIsNotTold) {
  BlockTerminationSignals();
  // The pid is unknown until fork returns, and the child may end before that, so -1 stands for
  // every child.
  awaitedChild = -1;
  WatchChildEnds([](int pid) { return awaitedChild == -1 || pid == awaitedChild; });
  const pid_t child = EndedChild();  // awaited while it ends: every child is
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  Thread waker;
  ASSERT_EQ(waker.start([] {
              // A told SIGCHLD would end the wait with its own number; only the wake gives 0.
              SleepMs(200);
              WakeSignalWaiter();
            }),
            NO_ERROR);
  EXPECT_EQ(WaitTerminationSignal(), 0) << "the end of an awaited child was told";
}

TEST(ChildEndsTest, EndOfAnyOtherChildIsTold) {
  BlockTerminationSignals();
  // No child has pid 0, so the predicate refuses this one.
  awaitedChild = 0;
  WatchChildEnds([](int pid) { return pid == awaitedChild; });
  const pid_t child = EndedChild();
  EXPECT_EQ(WaitTerminationSignal(), SIGCHLD);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
}

}  // namespace
