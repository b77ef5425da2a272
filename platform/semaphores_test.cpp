/*
 * Exercises mutexes, events and the wait for several events with real threads, checking the answer
 * of each call and, where one runs out, the time it took. The mutex tests ask from a second thread
 * whether the mutex is free, because the owner's own request would succeed recursively. The tests
 * of the wait for several events share a fixture whose two events carry the user values 1 and 2.
 * Waits that must run out get short limits, and the stress test bounds its waits so that a lost
 * wake-up shows as a failure, not a hang.
 */
#include "platform/semaphores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace {

// Whether another thread can have the mutex right now.
ApiRet RequestFromOtherThread(MutexSem& mutex) {
  ApiRet rc = 0;
  std::thread other([&] {
    rc = mutex.Request(0);
    // An owner-died answer also grants the mutex, so it is given back too. Otherwise this thread
    // would end holding it, and the next requester would be told that its owner died.
    if (rc == NO_ERROR || rc == ERROR_SEM_OWNER_DIED) (void)mutex.Release();
  });
  other.join();
  return rc;
}

TEST(MutexSemTest, NestedSemLocksKeepTheMutexUntilBothAreGone) {
  MutexSem mutex;
  ASSERT_EQ(mutex.rc, NO_ERROR);
  {
    SemLock outer(mutex);
    EXPECT_EQ(outer.rc, NO_ERROR);
    {
      SemLock inner(mutex);
      EXPECT_EQ(inner.rc, NO_ERROR);
      // The depth is 2 here and 1 after the inner scope; only at 0 can another thread have the
      // mutex.
      EXPECT_EQ(RequestFromOtherThread(mutex), ERROR_TIMEOUT);
    }
    EXPECT_EQ(RequestFromOtherThread(mutex), ERROR_TIMEOUT);
  }
  EXPECT_EQ(RequestFromOtherThread(mutex), NO_ERROR);
}

TEST(MutexSemTest, OwnerThatEndsHoldingItGivesOwnerDiedToTheNextRequester) {
  MutexSem mutex;
  std::thread owner([&] {
    ASSERT_EQ(mutex.Request(SEM_INDEFINITE_WAIT), NO_ERROR);
    ASSERT_EQ(mutex.Request(SEM_INDEFINITE_WAIT), NO_ERROR);  // held twice when it ends
  });
  owner.join();

  // The dead owner left a depth of 2. The request sets it to 0 and counts itself, so it stands at
  // 1.
  EXPECT_EQ(mutex.Request(SEM_INDEFINITE_WAIT), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(mutex.rc, ERROR_SEM_OWNER_DIED);
  // The caller owns it: others wait, and one release hands it on in good order.
  EXPECT_EQ(RequestFromOtherThread(mutex), ERROR_TIMEOUT);
  EXPECT_EQ(mutex.Release(), NO_ERROR);
  EXPECT_EQ(RequestFromOtherThread(mutex), NO_ERROR);
  EXPECT_EQ(mutex.Request(SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(mutex.Release(), NO_ERROR);
}

TEST(MutexSemTest, RequestRunsOutAfterItsTimeOut) {
  MutexSem mutex;
  SemLock held(mutex);
  ApiRet rc = 0;
  uint64_t waited = 0;
  std::thread other([&] {
    uint64_t start = MonotonicMs();
    rc = mutex.Request(300);
    waited = MonotonicMs() - start;
  });
  other.join();
  EXPECT_EQ(rc, ERROR_TIMEOUT);
  EXPECT_GE(waited, 290u);
}

TEST(MutexSemTest, ReleaseByAThreadThatDoesNotOwnItFails) {
  MutexSem mutex;
  // Nobody has taken the mutex, so its depth is 0 and the release is refused before the system's
  // unlock is reached.
  EXPECT_NE(mutex.Release(), NO_ERROR);
}

TEST(MutexSemDeathTest, AssertHeldEndsTheProcessUnlessTheCallerHoldsIt) {
  MutexSem mutex;
  {
    SemLock held(mutex);
    mutex.AssertHeld();  // returns
  }
  EXPECT_DEATH(mutex.AssertHeld(), "not held");
  SemLock held(mutex);
  // The depth is 1 but the owner is the main thread, so here it is the comparison of threads that
  // fails.
  std::thread other([&] { EXPECT_DEATH(mutex.AssertHeld(), "not held"); });
  other.join();
}

TEST(MutexSemTest, GuardWhoseRequestRanOutLeavesTheOwnerHoldingIt) {
  MutexSem mutex;
  SemLock held(mutex);
  ApiRet requested = 0;
  std::thread other([&] {
    // The destructor of this lock calls Release although its request ran out. The release is
    // refused by owner, so the main thread's depth stays at 1.
    SemLock late(mutex, 0);
    requested = late.rc;
  });
  other.join();
  EXPECT_EQ(requested, ERROR_TIMEOUT);
  EXPECT_EQ(RequestFromOtherThread(mutex), ERROR_TIMEOUT);
}

TEST(EventSemTest, PostAndResetAnswerAlreadyPostedAndAlreadyReset) {
  EventSem event;
  // Starts at 99 so that the 0 stored by Reset shows: the count is written even when the answer is
  // ERROR_ALREADY_RESET.
  uint32_t posts = 99;
  EXPECT_EQ(event.Reset(&posts), ERROR_ALREADY_RESET);
  EXPECT_EQ(posts, 0u);
  EXPECT_EQ(event.Post(), NO_ERROR);
  EXPECT_EQ(event.Post(), ERROR_ALREADY_POSTED);
  EXPECT_EQ(event.rc, ERROR_ALREADY_POSTED);
  EXPECT_EQ(event.Wait(0), NO_ERROR);
  EXPECT_EQ(event.Wait(SEM_INDEFINITE_WAIT), NO_ERROR);  // stays posted
  EXPECT_EQ(event.Reset(&posts), NO_ERROR);
  // The refused second post was not counted.
  EXPECT_EQ(posts, 1u);
  EXPECT_EQ(event.Reset(), ERROR_ALREADY_RESET);
  EXPECT_EQ(event.Wait(0), ERROR_TIMEOUT);
}

TEST(EventSemTest, WaitRunsOutOnAResetEvent) {
  EventSem event;
  uint64_t start = MonotonicMs();
  EXPECT_EQ(event.Wait(200), ERROR_TIMEOUT);
  EXPECT_GE(MonotonicMs() - start, 190u);
}

TEST(EventSemTest, PostReleasesEveryWaiter) {
  EventSem event;
  std::atomic<int> released{0};
  std::thread a([&] { released += event.Wait(SEM_INDEFINITE_WAIT) == NO_ERROR; });
  std::thread b([&] { released += event.Wait(SEM_INDEFINITE_WAIT) == NO_ERROR; });
  SleepMs(50);  // let them wait; they are released either way
  EXPECT_EQ(event.Post(), NO_ERROR);
  a.join();
  b.join();
  EXPECT_EQ(released, 2);
}

class MuxWaitSemTest : public ::testing::Test {
 protected:
  EventSem first;
  EventSem second;
  // Declared after the events it points to, so it is destroyed before them.
  MuxWaitSem mux{{{&first, 1}, {&second, 2}}};
};

TEST_F(MuxWaitSemTest, RunsOutWhenNothingIsPosted) {
  ASSERT_EQ(mux.rc, NO_ERROR);
  uint32_t user = 77;
  uint64_t start = MonotonicMs();
  EXPECT_EQ(mux.Wait(&user, 1000), ERROR_TIMEOUT);
  EXPECT_GE(MonotonicMs() - start, 990u);
  EXPECT_EQ(user, 77u);
  EXPECT_EQ(mux.rc, ERROR_TIMEOUT);
}

TEST_F(MuxWaitSemTest, AnswersThePostedRecordUntilItIsReset) {
  ASSERT_EQ(second.Post(), NO_ERROR);
  // A wait does not reset the event it answers, so each round finds it still posted.
  for (int i = 0; i < 3; ++i) {
    uint32_t user = 0;
    EXPECT_EQ(mux.Wait(&user, 1000), NO_ERROR);
    EXPECT_EQ(user, 2u);
  }
  ASSERT_EQ(second.Reset(), NO_ERROR);
  uint32_t user = 0;
  EXPECT_EQ(mux.Wait(&user, 0), ERROR_TIMEOUT);
}

TEST_F(MuxWaitSemTest, FirstRecordWinsWhenBothArePosted) {
  // Posted in the reverse of the list's order, to show that the record's place decides and not
  // which post came first.
  ASSERT_EQ(second.Post(), NO_ERROR);
  ASSERT_EQ(first.Post(), NO_ERROR);
  uint32_t user = 0;
  EXPECT_EQ(mux.Wait(&user, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(user, 1u);
}

TEST_F(MuxWaitSemTest, PostFromAnotherThreadWakesTheWait) {
  for (EventSem* event : {&first, &second}) {
    std::thread poster([event] {
      SleepMs(50);  // usually after the wait began; correct either way
      (void)event->Post();
    });
    uint32_t user = 0;
    EXPECT_EQ(mux.Wait(&user, SEM_INDEFINITE_WAIT), NO_ERROR);
    EXPECT_EQ(user, event == &first ? 1u : 2u);
    poster.join();
    // Left posted, the first event would also answer the second round, with 1 instead of 2.
    ASSERT_EQ(event->Reset(), NO_ERROR);
  }
}

// A post that lands between the waiter's look at the events and its sleep
// must not be lost: many rounds of post, wake, reset, acknowledge.
TEST_F(MuxWaitSemTest, NoPostIsLostUnderRapidRounds) {
  constexpr int kRounds = 2000;
  EventSem ack;
  std::atomic<int> wrong{0};
  std::thread waiter([&] {
    for (int i = 0; i < kRounds; ++i) {
      uint32_t user = 0;
      if (mux.Wait(&user, 20000) != NO_ERROR) {
        ++wrong;
        return;
      }
      // Even rounds post the first event and expect 1, odd rounds the second and expect 2.
      wrong += user != static_cast<uint32_t>(i % 2 + 1);
      (void)(user == 1 ? first : second).Reset();
      (void)ack.Post();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    (void)(i % 2 == 0 ? first : second).Post();
    // The two threads go in step: the acknowledgement is reset before the next post, so the next
    // one is not taken for an old one. If either side gives up, the other's wait runs out within
    // 20 seconds and the join below still ends.
    if (ack.Wait(20000) != NO_ERROR) break;
    (void)ack.Reset();
  }
  waiter.join();
  EXPECT_EQ(wrong, 0);
}

TEST(MuxWaitSemListTest, EmptyListIsRefused) {
  MuxWaitSem mux({});
  EXPECT_EQ(mux.rc, ERROR_INVALID_PARAMETER);
  uint32_t user = 0;
  EXPECT_EQ(mux.Wait(&user, 0), ERROR_INVALID_PARAMETER);
}

}  // namespace
