// The staging folders at a start: a daemon clears only the run folders of
// its own job folder whose job files are gone; another daemon's, on another
// job folder that shares the download root, stay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "daemon/exec/staging.h"
#include "tests/support/daemon_fixture.h"

namespace {

namespace fs = std::filesystem;
using qarvel_test::WriteFile;

TEST(StagingTest, AStartClearsOnlyItsOwnJobFoldersStaleRuns) {
  qarvel_test::TempDir dir;
  for (const char* folder : {"jobs", "other-jobs", "incoming/.staging"}) fs::create_directories(dir / folder);
  ASSERT_EQ(::chmod((dir / "incoming/.staging").c_str(), 0700), 0);
  WriteFile(dir / "jobs/kept.job", "");
  const struct {
    const char* run;
    std::string marker;  // empty: none written yet
    bool stays;
  } kRuns[] = {
      {"000000000001", dir / "jobs/gone.job", false},        // this daemon's, its job file gone
      {"000000000002", dir / "jobs/kept.job", true},         // this daemon's, still queued
      {"000000000003", dir / "other-jobs/gone.job", true},   // another daemon's
      {"000000000004", "", false},                           // a killed run's, without a marker
  };
  for (const auto& run : kRuns) {
    fs::create_directories(dir / ("incoming/.staging/" + std::string(run.run)));
    if (!run.marker.empty()) {
      WriteFile(dir / ("incoming/.staging/" + std::string(run.run) + "/" + kRunMarker), run.marker + "\nhttp://h/a\n");
    }
  }
  Settings settings;
  settings.JobPath = dir / "jobs";
  settings.Download = dir / "incoming";
  ClearStagingFolders(settings);
  for (const auto& run : kRuns) {
    EXPECT_EQ(fs::exists(dir / ("incoming/.staging/" + std::string(run.run))), run.stays) << run.run;
  }
}

// The staging folder is kept open for the runs only while its path leads to
// it: one moved away and replaced is opened and checked anew, so a folder
// that others may enter is refused as it is at the first open.
TEST(StagingTest, AKeptStagingFolderIsCheckedAgainOnceItIsReplaced) {
  qarvel_test::TempDir dir;
  const std::string root = dir / "incoming";
  fs::create_directories(root);
  StagingFolders kept;
  std::shared_ptr<const StagingFolders::Folder> first, again;
  ASSERT_EQ(kept.open(root, first), 0u);
  ASSERT_EQ(kept.open(root, again), 0u);
  EXPECT_EQ(again, first);
  fs::rename(root + "/.staging", root + "/moved");
  fs::create_directories(root + "/.staging");
  ASSERT_EQ(::chmod((root + "/.staging").c_str(), 0755), 0);
  EXPECT_EQ(kept.open(root, again), ERROR_ACCESS_DENIED);
  ASSERT_EQ(::chmod((root + "/.staging").c_str(), 0700), 0);
  ASSERT_EQ(kept.open(root, again), 0u);
  EXPECT_NE(again, first);
  EXPECT_TRUE(PathIsFolder(root + "/.staging", again->device, again->inode));
}

}  // namespace
