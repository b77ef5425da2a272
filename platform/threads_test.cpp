/*
 * Checks stack size, joining, restarting and detached starts with threads that really run. Results
 * come back through captured locals, which are read after a join, or through an event where no
 * join is possible.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/semaphores.h"

namespace {

size_t DefaultStack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// Reads the attributes of the running thread through a GNU extension. On failure it answers 0,
// which makes the size checks fail.
size_t OwnStack() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(ThreadTest, RunsTheBodyWithAtLeastTheDefaultStack) {
  size_t stack = 0;
  Thread thread;
  EXPECT_FALSE(thread.started());
  ASSERT_EQ(thread.start([&] { stack = OwnStack(); }), NO_ERROR);
  EXPECT_TRUE(thread.started());
  thread.join();
  EXPECT_FALSE(thread.started());
  EXPECT_GE(stack, DefaultStack());
  EXPECT_GE(stack, 1024u * 1024u);
}

TEST(ThreadTest, DestructorWaitsForTheBody) {
  // The event and the flag are declared outside the block because the body uses them until the
  // destructor has joined it.
  EventSem go;
  std::atomic<bool> done{false};
  {
    Thread thread;
    ASSERT_EQ(thread.start([&] {
                (void)go.Wait(SEM_INDEFINITE_WAIT);
                done = true;
              }),
              NO_ERROR);
    // The block ends right after this post, so only the join in the destructor guarantees that
    // done is set when it is checked.
    ASSERT_EQ(go.Post(), NO_ERROR);
  }
  EXPECT_TRUE(done);
}

TEST(ThreadTest, StartsAgainOnlyAfterJoin) {
  Thread thread;
  ASSERT_EQ(thread.start([] {}), NO_ERROR);
  EXPECT_EQ(thread.start([] {}), ERROR_INVALID_PARAMETER);
  thread.join();
  thread.join();  // a second join does nothing
  int runs = 0;
  ASSERT_EQ(thread.start([&] { ++runs; }), NO_ERROR);
  thread.join();
  EXPECT_EQ(runs, 1);
}

TEST(ThreadTest, DetachedThreadRunsItsBody) {
  EventSem ran;
  ASSERT_EQ(StartDetachedThread([&] { (void)ran.Post(); }), NO_ERROR);
  // The limit turns a body that never ran into a failure instead of a hang.
  EXPECT_EQ(ran.Wait(20000), NO_ERROR);
}

}  // namespace
