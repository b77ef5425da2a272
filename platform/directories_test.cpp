/*
 * Runs DirSearch against real files, folders, links and a FIFO in temporary directories. The tests
 * cover batch sizes, suffix matching, the kinds of entry returned, separators and error answers.
 * Most go through one helper that drives a search from findFirst to its end and gathers the names;
 * the error tests call the search directly. Names are compared as sets because the order is the
 * file system's.
 */
#include "platform/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/test_temp_dir.h"

namespace {

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }

  void Touch(const std::string& name) {
    File file;
    ASSERT_EQ(file.open(dir / name, OpenAction::kCreateNew, OpenAccess::kWrite), NO_ERROR) << name;
  }

  // Runs a whole search and gives the size of every batch it handed out.
  std::vector<size_t> Batches(const std::string& pattern, std::multiset<std::string>& found,
                              ApiRet& firstRc) {
    DirSearch search;
    DirSearch::Names names;
    size_t count = 0;
    std::vector<size_t> batches;
    ApiRet rc = firstRc = search.findFirst(pattern, names, count);
    while (rc == NO_ERROR) {
      batches.push_back(count);
      // Only the first `count` names belong to this call. With 25 files the third call fills 5
      // places, and the other 5 still hold names of the second.
      found.insert(names.begin(), names.begin() + count);
      rc = search.findNext(names, count);
      EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_NO_MORE_FILES) << rc;
      if (rc != NO_ERROR) {
        EXPECT_EQ(count, 0u);
      }
    }
    return batches;
  }

  TestTempDir dir;
};

TEST_F(DirSearchTest, HandsOutTenNamesPerCall) {
  struct Case {
    int files;
    std::vector<size_t> batches;
  };
  // With exactly 10 files the first call is full and the second finds nothing, so one batch is
  // expected and no empty one after it.
  const Case cases[] = {{25, {10, 10, 5}}, {10, {10}}, {11, {10, 1}}, {1, {1}}};
  for (const Case& c : cases) {
    // A directory of its own for each case: the names start again at job0.job, and files of an
    // earlier case would be counted.
    TestTempDir sub(dir.path().c_str());
    std::set<std::string> made;
    for (int i = 0; i < c.files; ++i) {
      std::string name = "job" + std::to_string(i) + ".job";
      File file;
      ASSERT_EQ(file.open(sub / name, OpenAction::kCreateNew, OpenAccess::kWrite), NO_ERROR);
      made.insert(name);
    }
    std::multiset<std::string> found;
    ApiRet first = 0;
    EXPECT_EQ(Batches(sub / "*.job", found, first), c.batches) << c.files << " files";
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), made);
    EXPECT_EQ(found.size(), made.size());  // each name once
  }
}

TEST_F(DirSearchTest, MatchesTheSuffixWithoutRegardToCase) {
  // "job" is shorter than the suffix ".job", and "d.jobx" and "e.job.bak" contain it without
  // ending in it.
  for (const char* name : {"a.job", "B.JOB", "c.Job", "d.jobx", "e.job.bak", "job", "f.txt"}) {
    Touch(name);
  }
  std::multiset<std::string> found;
  ApiRet first = 0;
  Batches(dir / "*.job", found, first);
  EXPECT_EQ(found, (std::multiset<std::string>{"a.job", "B.JOB", "c.Job"}));

  found.clear();
  Batches(dir / "*", found, first);
  // A lone `*` leaves head and tail empty, so all seven files match.
  EXPECT_EQ(found.size(), 7u);
}

TEST_F(DirSearchTest, ReturnsRegularFilesOnly) {
  Touch("plain.job");
  Touch(".hidden.job");
  ASSERT_EQ(mkdir((dir / "sub.job").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.job").c_str(), 0644), 0);
  ASSERT_EQ(symlink((dir / "plain.job").c_str(), (dir / "link.job").c_str()), 0);
  ASSERT_EQ(symlink(dir.path().c_str(), (dir / "dirlink.job").c_str()), 0);
  std::multiset<std::string> found;
  ApiRet first = 0;
  Batches(dir / "*.job", found, first);
  EXPECT_EQ(found, (std::multiset<std::string>{"plain.job"}));
}

TEST_F(DirSearchTest, AcceptsBackslashSeparators) {
  Touch("a.job");
  // The whole path is rewritten, not just the last separator, so the conversion of the directory
  // part is exercised too.
  std::string pattern = dir.path();
  for (char& c : pattern) {
    if (c == '/') c = '\\';
  }
  std::multiset<std::string> found;
  ApiRet first = 0;
  Batches(pattern + "\\*.job", found, first);
  EXPECT_EQ(found, (std::multiset<std::string>{"a.job"}));
}

TEST_F(DirSearchTest, EmptyAndMissingDirectories) {
  DirSearch search;
  DirSearch::Names names;
  // Starts at a wrong value to show that findFirst resets it.
  size_t count = 7;
  EXPECT_EQ(search.findFirst(dir / "*.job", names, count), ERROR_NO_MORE_FILES);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(search.findFirst(dir / "none/*.job", names, count), ERROR_PATH_NOT_FOUND);
  Touch("file");
  // Opening a regular file as a directory fails with ENOTDIR, which is answered like a missing
  // path.
  EXPECT_EQ(search.findFirst(dir / "file/*", names, count), ERROR_PATH_NOT_FOUND);
  // The failed findFirst calls have also ended the search that the first call opened.
  EXPECT_EQ(search.findNext(names, count), ERROR_INVALID_HANDLE);
}

TEST_F(DirSearchTest, UnreadableDirectoryAnswersAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0), 0);
  DirSearch search;
  DirSearch::Names names;
  size_t count = 0;
  EXPECT_EQ(search.findFirst(dir / "closed/*", names, count), ERROR_ACCESS_DENIED);
}

}  // namespace
