/*
 * Tests the file lock against real files in a fresh temporary folder that each test gets and
 * removes afterwards. Together the tests cover exclusion between holders, the end of a lock with
 * its holder, refusal of links and widely readable files, and replacement of what lies under the
 * lock's name.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and is
    // copied to dir_ only afterwards.
    char pattern[] = "/tmp/locktest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FileLockTest, OneHolderAtATimeAndTheLockGoesWithItsHolder) {
  const std::string path = dir_ + "/.lock";
  {
    FileLock first;
    ASSERT_EQ(first.acquire(path), NO_ERROR);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // flock belongs to the open file description, so a second open conflicts even within one
    // process.
    FileLock second;
    EXPECT_EQ(second.acquire(path), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(second.held());
  }
  FileLock later;
  EXPECT_EQ(later.acquire(path), NO_ERROR);
}

TEST_F(FileLockTest, LinksAndFilesOthersMayOpenAreRefused) {
  // The link dangles: an open that followed it would create its target, which the exists check
  // below would show.
  ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/link").c_str()), 0);
  FileLock lock;
  EXPECT_NE(lock.acquire(dir_ + "/link"), NO_ERROR);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
  const std::string open = dir_ + "/open";
  {
    FileLock made;
    ASSERT_EQ(made.acquire(open), NO_ERROR);
  }
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  EXPECT_EQ(lock.acquire(open), ERROR_ACCESS_DENIED);
}

// Someone else's file under the lock's name (locked by them), a link or a
// FIFO is replaced by a lock file of this user; this user's own lock file,
// locked, is not.
TEST_F(FileLockTest, WhatOthersLayUnderTheNameIsReplacedByALockFileOfOurOwn) {
  const std::string path = dir_ + "/.lock";
  for (int kind = 0; kind < 3; ++kind) {
    std::filesystem::remove(path);
    if (kind == 0) {
      ASSERT_EQ(symlink((dir_ + "/elsewhere").c_str(), path.c_str()), 0);
    } else if (kind == 1) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else {
      FILE* file = fopen(path.c_str(), "w");
      ASSERT_NE(file, nullptr);
      fclose(file);
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // not owner-only: someone else could lock it
    }
    FileLock lock;
    ASSERT_EQ(lock.acquireInPlaceOf(path), NO_ERROR) << kind;
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
    FileLock second;
    EXPECT_EQ(second.acquireInPlaceOf(path), ERROR_SHARING_VIOLATION) << kind;
  }
  // Only the lock file may remain; a leftover ".new" file would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

}  // namespace
