/*
 * Sends real signals to the test process with kill and checks what the wait returns. Each test
 * blocks the signals first, since an unblocked SIGTERM would end the process. Helper threads start
 * after that and inherit the mask, so a signal they send stays pending until the waiter reads it.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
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
    // Each signal is taken before the next is sent, so the order among several pending ones plays
    // no part.
    ASSERT_EQ(kill(getpid(), signo), 0);
    EXPECT_EQ(WaitTerminationSignal(), signo);
  }
}

TEST(TerminationSignalsTest, SignalThatArrivesDuringTheWaitEndsIt) {
  BlockTerminationSignals();
  Thread sender;
  ASSERT_EQ(sender.start([] {
              // The delay lets the main thread reach the wait first. If it is late, the signal is
              // still pending and the result is the same.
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
  ASSERT_EQ(worker.start([&] { pthread_sigmask(SIG_BLOCK, nullptr, &mask); }), NO_ERROR);
  // The worker writes mask, so it may be read only after this join.
  worker.join();
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) EXPECT_EQ(sigismember(&mask, signo), 1) << signo;
  struct sigaction action;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

}  // namespace
