/*
 * Exercises FolderWatch on real folders in a temporary directory. Each test starts with the folder
 * jobs already watched under id; most change the file system first and let Drain collect the
 * events afterwards, since the kernel queues them until they are read. The tests cover which files
 * count as arrived, lost and re-created folders, paths that cannot be watched, queue overflow and
 * interrupting a wait.
 */
#include "platform/folder_watch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/semaphores.h"
#include "platform/test_temp_dir.h"

namespace {

// Owns its name, because the view in an Event points into a buffer that later waits reuse.
struct Seen {
  FolderWatch::EventKind kind;
  int watch;
  std::string name;
};

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(watch.rc, NO_ERROR);
    ASSERT_EQ(::mkdir((dir / "jobs").c_str(), 0755), 0);
    ASSERT_EQ(watch.add(dir / "jobs", id), NO_ERROR);
  }

  void Write(const std::string& path, const std::string& text = "x") {
    File file;
    ASSERT_EQ(file.open(path, OpenAction::kCreateNew, OpenAccess::kWrite), NO_ERROR) << path;
    ASSERT_EQ(file.write(text.data(), text.size()), NO_ERROR);
  }

  // Everything that arrives until a wait of `quietMs` brings nothing.
  std::vector<Seen> Drain(int32_t quietMs = 100) {
    std::vector<Seen> seen;
    while (watch.wait(quietMs, [&](const FolderWatch::Event& e) {
             seen.push_back({e.kind, e.watch, std::string(e.name)});
           }) == NO_ERROR) {
    }
    return seen;
  }

  TestTempDir dir;
  FolderWatch watch;
  int id = -1;
};

TEST_F(FolderWatchTest, RenamedInAndWrittenFilesArriveButNotOpenOnesOrFolders) {
  Write(dir / "beside.job");
  ASSERT_EQ(std::rename((dir / "beside.job").c_str(), (dir / "jobs/moved.job").c_str()), 0);
  Write(dir / "jobs/written.job");
  // Stays open until the test ends, after Drain, so no IN_CLOSE_WRITE is queued for it.
  File open;
  ASSERT_EQ(open.open(dir / "jobs/still-open.job", OpenAction::kCreateNew, OpenAccess::kWrite), NO_ERROR);
  ASSERT_EQ(::mkdir((dir / "jobs/sub").c_str(), 0755), 0);

  std::vector<std::string> names;
  for (const Seen& s : Drain()) {
    EXPECT_EQ(s.kind, FolderWatch::EventKind::kArrived);
    EXPECT_EQ(s.watch, id);
    names.push_back(s.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"moved.job", "written.job"}));
}

TEST_F(FolderWatchTest, FolderMovedAwayOrRemovedIsGoneAndItsPathCanBeWatchedAgain) {
  FolderId before;
  ASSERT_EQ(QueryFolderId(dir / "jobs", before), NO_ERROR);
  // The watch moves with the renamed folder, so it must be removed below and the new jobs folder
  // added separately.
  ASSERT_EQ(std::rename((dir / "jobs").c_str(), (dir / "old").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "jobs").c_str(), 0755), 0);
  FolderId after;
  ASSERT_EQ(QueryFolderId(dir / "jobs", after), NO_ERROR);
  // Both folders exist at this point, so they cannot share an inode number.
  EXPECT_FALSE(before == after);

  std::vector<Seen> seen = Drain();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().kind, FolderWatch::EventKind::kGone);
  watch.remove(id);
  // Discards what the removal queued, so that the exact count below sees only new.job.
  Drain();

  ASSERT_EQ(watch.add(dir / "jobs", id), NO_ERROR);
  Write(dir / "jobs/new.job");
  seen = Drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "new.job");

  ASSERT_EQ(std::remove((dir / "jobs/new.job").c_str()), 0);
  ASSERT_EQ(::rmdir((dir / "jobs").c_str()), 0);
  seen = Drain();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().kind, FolderWatch::EventKind::kGone);
  EXPECT_EQ(QueryFolderId(dir / "jobs", after), ERROR_FILE_NOT_FOUND);
}

TEST_F(FolderWatchTest, MissingFolderOrFileCannotBeWatched) {
  int other = -1;
  EXPECT_EQ(watch.add(dir / "missing", other), ERROR_FILE_NOT_FOUND);
  Write(dir / "plain");
  EXPECT_EQ(watch.add(dir / "plain", other), ERROR_PATH_NOT_FOUND);
  FolderId folder;
  EXPECT_EQ(QueryFolderId(dir / "plain", folder), ERROR_PATH_NOT_FOUND);
}

TEST_F(FolderWatchTest, MoreEventsThanTheSystemKeepsGiveAnOverflow) {
  unsigned limit = 16384;
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%u", &limit) != 1) limit = 16384;
    std::fclose(f);
  }
  if (limit > 100000) GTEST_SKIP() << "the system keeps " << limit << " events";
  // Nothing is read meanwhile: with a limit of 16384 this closes 16395 written files, one event
  // each, more than the queue holds.
  for (unsigned i = 0; i <= limit + 10; ++i) Write(dir / ("jobs/f" + std::to_string(i)));
  bool overflow = false;
  for (const Seen& s : Drain()) overflow = overflow || s.kind == FolderWatch::EventKind::kOverflow;
  EXPECT_TRUE(overflow);
}

TEST_F(FolderWatchTest, InterruptEndsAWaitOnAnotherThread) {
  std::thread waker([&] {
    // The pause lets the wait begin first, but an earlier interrupt would end it too, as the
    // eventfd stays readable until it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.interrupt();
  });
  int events = 0;
  EXPECT_EQ(watch.wait(SEM_INDEFINITE_WAIT, [&](const FolderWatch::Event&) { ++events; }), NO_ERROR);
  waker.join();
  EXPECT_EQ(events, 0);
  // The first wait consumed the interrupt, so this one finds nothing.
  EXPECT_EQ(watch.wait(0, [&](const FolderWatch::Event&) { ++events; }), ERROR_TIMEOUT);
}

}  // namespace
