/*
 * Checks the platform layer's file and path calls against a real file system: which code each
 * outcome answers, and what is left on disk after a refusal. Tests on the shared fixture work in a
 * fresh temporary folder and build their scene with Write, or with direct POSIX calls where links,
 * FIFOs and modes are needed. They then call the function under test and look at the result
 * through Read, stat or the query functions. Write and Read go through File themselves, so a fault
 * in its open, read or write shows up in many tests at once.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/directories.h"
#include "platform/test_temp_dir.h"

namespace {

// Answers an empty string when getcwd fails, which the caller must check before it builds expected
// paths from it.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// kCreateOrOpen keeps the bytes of an existing file, so writing something shorter over a longer
// file leaves the old tail. A failed ASSERT returns from this helper only; the calling test
// records the failure but runs on.
void Write(const std::string& path, const std::string& bytes) {
  File file;
  ASSERT_EQ(file.open(path, OpenAction::kCreateOrOpen, OpenAccess::kWrite), NO_ERROR) << path;
  ASSERT_EQ(file.write(bytes.data(), bytes.size()), NO_ERROR);
}

// Failures come back as marker texts, so that a comparison in the test shows what went wrong. One
// read of at most 1 MiB (1048576 bytes) is made; a longer file would come back cut, so test files
// must stay below that.
std::string Read(const std::string& path) {
  File file;
  if (file.open(path, OpenAction::kExistingOnly, OpenAccess::kRead) != NO_ERROR) return "<missing>";
  std::string bytes(1 << 20, '\0');
  size_t got = 0;
  if (file.read(bytes.data(), bytes.size(), got) != NO_ERROR) return "<unreadable>";
  bytes.resize(got);
  return bytes;
}

struct FullNameCase {
  const char* path;
  const char* full;  // a leading "~" stands for the current directory
};

// Backslashes separate like slashes, runs of separators count as one, and ".." at the root stays
// there: "/a/b/../../.." drops b, then a, then has nothing left to drop and gives "/". Names that
// merely begin with dots, such as "..b", are ordinary names.
const FullNameCase kFullNameCases[] = {
    {"/a/b/c", "/a/b/c"},
    {"\\a\\b\\c", "/a/b/c"},
    {"/a\\b/c\\", "/a/b/c"},
    {"//a///b//", "/a/b"},
    {"/a/./b/.", "/a/b"},
    {"/a/b/../c", "/a/c"},
    {"/a/b/../../..", "/"},
    {"/../../x", "/x"},
    {"/", "/"},
    {"/..", "/"},
    {"/a/..b/.c", "/a/..b/.c"},
    {"x/y", "~/x/y"},
    {"x\\..\\y", "~/y"},
    {"./x", "~/x"},
    {"", "~"},
};

TEST(FullPathNameTest, MakesPathsAbsoluteAndResolvesThemLexically) {
  const std::string cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  for (const FullNameCase& c : kFullNameCases) {
    std::string expected = c.full;
    // With "/" as current directory the prefix is dropped, so "~/x" becomes "/x" and not "//x".
    if (expected[0] == '~') expected = (cwd == "/" ? "" : cwd) + expected.substr(1);
    // Reached for a bare "~" when the current directory is "/": the prefix and the rest are both
    // empty.
    if (expected.empty()) expected = "/";
    std::string full;
    EXPECT_EQ(FullPathName(c.path, full), NO_ERROR) << c.path;
    EXPECT_EQ(full, expected) << c.path;
  }
}

TEST(FullPathNameTest, ResultLongerThanTheLimitIsRefused) {
  // One slash and kMaxPath - 1 letters make exactly kMaxPath characters, the longest result
  // accepted.
  std::string atLimit = "/" + std::string(kMaxPath - 1, 'a');
  std::string full = "unchanged";
  EXPECT_EQ(FullPathName(atLimit, full), NO_ERROR);
  EXPECT_EQ(full, atLimit);
  full = "unchanged";
  // One character over the limit fails, and the output string must keep its earlier value.
  EXPECT_EQ(FullPathName(atLimit + "b", full), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(full, "unchanged");
  // Only the resolved result counts.
  EXPECT_EQ(FullPathName(atLimit + "/x/..", full), NO_ERROR);
  // The third argument replaces the default limit: "/abc/def" has 8 characters and just fits,
  // "/abc/defg" has 9 and does not.
  EXPECT_EQ(FullPathName("/abc/def", full, 8), NO_ERROR);
  EXPECT_EQ(FullPathName("/abc/defg", full, 8), ERROR_FILENAME_EXCED_RANGE);
}

class FilesTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  TestTempDir dir;
};

TEST_F(FilesTest, CreateNewNeverOverwrites) {
  Write(dir / "a", "keep");
  File file;
  EXPECT_EQ(file.open(dir / "a", OpenAction::kCreateNew, OpenAccess::kWrite), ERROR_FILE_EXISTS);
  // A refused open leaves the object closed, which lets the same File be opened for "b" below.
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(Read(dir / "a"), "keep");
  EXPECT_EQ(file.open(dir / "b", OpenAction::kCreateNew, OpenAccess::kWrite), NO_ERROR);
}

TEST_F(FilesTest, CreatedFilesGetMode0644UnderTheUmask) {
  mode_t old = umask(022);
  Write(dir / "f", "x");
  // 0644 without the bits of 027 is 0640, so the second file shows that the umask still applies
  // and no mode is forced afterwards.
  umask(027);
  Write(dir / "g", "x");
  // The umask belongs to the whole process; left changed, it would alter the modes seen by later
  // tests.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((dir / "g").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(FilesTest, SetFileModeChangesRegularFilesOnly) {
  Write(dir / "f", "x");
  EXPECT_EQ(SetFileMode(dir / "f", 0640), NO_ERROR);
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Neither the file behind a link nor a FIFO (whose open would wait for a
  // writer) is touched.
  ASSERT_EQ(chmod((dir / "f").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
  EXPECT_EQ(SetFileMode(dir / "link", 0644), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetFileMode(dir / "fifo", 0644), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetFileMode(dir / "d", 0755), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetFileMode(dir / "none", 0644), ERROR_FILE_NOT_FOUND);
  for (const char* name : {"f", "fifo", "d"}) {
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    // The modes set before the refused calls must still stand: 0600 for the file and the FIFO,
    // 0600 + 0100 = 0700 for the directory.
    EXPECT_EQ(st.st_mode & 07777, 0600u + (name[0] == 'd' ? 0100u : 0u)) << name;
  }
}

TEST_F(FilesTest, ReadingLeavesTheAccessTimeOfItsOwnFilesAlone) {
  Write(dir / "job", "User u\r\n");
  // An access time older than the change: any read would renew it.
  const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  // The first entry sets the access time; UTIME_OMIT leaves the modification time at the recent
  // write. That order matters on mounts with relatime, where a read renews an access time older
  // than the last change.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "job").c_str(), times, 0), 0);
  EXPECT_EQ(Read(dir / "job"), "User u\r\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "job").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

TEST_F(FilesTest, AppendAfterSeekEndAndSize) {
  Write(dir / "log", "one\r\n");
  File file;
  ASSERT_EQ(file.open(dir / "log", OpenAction::kCreateOrOpen, OpenAccess::kWrite), NO_ERROR);
  // Moves the write position behind the 5 bytes already there, so the 5 written next make 10.
  ASSERT_EQ(file.seekEnd(), NO_ERROR);
  ASSERT_EQ(file.write("two\r\n", 5), NO_ERROR);
  uint64_t bytes = 0;
  EXPECT_EQ(file.size(bytes), NO_ERROR);
  EXPECT_EQ(bytes, 10u);
  EXPECT_EQ(file.sync(), NO_ERROR);
  file.close();
  EXPECT_EQ(Read(dir / "log"), "one\r\ntwo\r\n");
  EXPECT_EQ(QueryFileSize(dir / "log", bytes), NO_ERROR);
  EXPECT_EQ(bytes, 10u);
}

TEST_F(FilesTest, TruncateTakesBackTheEndAndAppendsGoOnFromThere) {
  Write(dir / "log", "whole\r\ncut");
  File file;
  ASSERT_EQ(file.open(dir / "log", OpenAction::kExistingOnly, OpenAccess::kAppend), NO_ERROR);
  // "whole\r\n" is 7 bytes long, so this drops just "cut". No seek follows: the append access must
  // place the next write at the new end.
  ASSERT_EQ(file.truncate(7), NO_ERROR);
  ASSERT_EQ(file.write("next\r\n", 6), NO_ERROR);
  file.close();
  EXPECT_EQ(Read(dir / "log"), "whole\r\nnext\r\n");
  // A file open for reading only cannot be cut.
  ASSERT_EQ(file.open(dir / "log", OpenAction::kExistingOnly, OpenAccess::kRead), NO_ERROR);
  EXPECT_NE(file.truncate(0), NO_ERROR);
  EXPECT_EQ(Read(dir / "log"), "whole\r\nnext\r\n");
}

TEST_F(FilesTest, LargeWriteAndReadComeBackWhole) {
  std::string bytes(300000, '\0');
  // 7 has no common factor with 256, so the pattern runs through all 256 byte values, NUL
  // included, before it repeats. A lost or shifted piece shows unless the shift is a multiple of
  // 256.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Write(dir / "big", bytes);
  EXPECT_EQ(Read(dir / "big"), bytes);
}

TEST_F(FilesTest, MovedFileOwnsItsDescriptor) {
  Write(dir / "a", "x");
  File first;
  ASSERT_EQ(first.open(dir / "a", OpenAction::kExistingOnly, OpenAccess::kRead), NO_ERROR);
  File second(std::move(first));
  // The source must give up the descriptor; if both objects held it, it could be closed twice.
  EXPECT_FALSE(first.isOpen());
  EXPECT_TRUE(second.isOpen());
  char c = 0;
  size_t got = 0;
  EXPECT_EQ(second.read(&c, 1, got), NO_ERROR);
  EXPECT_EQ(got, 1u);
}

TEST_F(FilesTest, MissingFileAndMissingDirectoryAreToldApart) {
  File file;
  EXPECT_EQ(file.open(dir / "none", OpenAction::kExistingOnly, OpenAccess::kRead), ERROR_FILE_NOT_FOUND);
  // Creating covers the last name only: a missing folder on the way is not made and has its own
  // code.
  EXPECT_EQ(file.open(dir / "none/x", OpenAction::kCreateOrOpen, OpenAccess::kWrite),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(QueryPathExists(dir / "none"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryPathExists(dir / "none/x"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(QueryPathExists(dir.path()), NO_ERROR);
  EXPECT_EQ(DeleteFile(dir / "none"), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, DirectoryIsNotAFile) {
  File file;
  EXPECT_EQ(file.open(dir.path(), OpenAction::kExistingOnly, OpenAccess::kRead), ERROR_ACCESS_DENIED);
  uint64_t bytes = 0;
  // The size query answers "not found" for a directory, where open and DeleteFile answer "access
  // denied"; callers can't expect one code for this case.
  EXPECT_EQ(QueryFileSize(dir.path(), bytes), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFile(dir.path()), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, SizeWithoutFollowingMeasuresOnlyARegularFileAndNeverBlocks) {
  Write(dir / "data", "12345");
  ASSERT_EQ(symlink((dir / "data").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  uint64_t bytes = 0;
  EXPECT_EQ(QueryFileSizeNoFollow(dir / "data", bytes), NO_ERROR);
  EXPECT_EQ(bytes, 5u);
  // Refused although the link leads to a regular file whose size could be measured.
  EXPECT_EQ(QueryFileSizeNoFollow(dir / "link", bytes), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryFileSizeNoFollow(dir / "fifo", bytes), ERROR_ACCESS_DENIED);  // no writer: would block
  EXPECT_EQ(QueryFileSizeNoFollow(dir.path(), bytes), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryFileSizeNoFollow(dir / "none", bytes), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, PathWithANulIsRefused) {
  File file;
  std::string path = dir / "a";
  // The explicit length keeps the NUL inside the string. Passed on as a C string, the path would
  // end there and name "a", so the check below makes sure that no "a" was created.
  path += std::string(1, '\0') + "b";
  EXPECT_EQ(file.open(path, OpenAction::kCreateOrOpen, OpenAccess::kWrite), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(QueryPathExists(dir / "a"), ERROR_FILE_NOT_FOUND);
}

TEST(FileWriteTest, FullDiskAnswersDiskFull) {
  File file;
  if (file.open("/dev/full", OpenAction::kExistingOnly, OpenAccess::kWrite) != NO_ERROR) {
    GTEST_SKIP() << "no /dev/full here";
  }
  // On Linux each write to this device fails as if no space were left, which tests the code
  // without filling a disk.
  EXPECT_EQ(file.write("x", 1), ERROR_DISK_FULL);
}

TEST_F(FilesTest, CreateDirAnswersAccessDeniedForAnExistingDirectory) {
  EXPECT_EQ(CreateDir(dir / "d"), NO_ERROR);
  // An existing directory answers ERROR_ACCESS_DENIED here, unlike the ERROR_FILE_EXISTS that
  // kCreateNew gives for a file.
  EXPECT_EQ(CreateDir(dir / "d"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateDir(dir / "x/y"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SyncDirectory(dir / "d"), NO_ERROR);
  // "x" doesn't exist, because the failed CreateDir for "x/y" must not have made the parent.
  EXPECT_NE(SyncDirectory(dir / "x"), NO_ERROR);
}

TEST_F(FilesTest, MoveRenamesButNeverReplaces) {
  Write(dir / "a", "from");
  Write(dir / "b", "target");
  // A plain POSIX rename would silently replace "b"; here the move must fail and leave both files
  // as they were.
  EXPECT_EQ(MoveFile(dir / "a", dir / "b"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(dir / "a"), "from");
  EXPECT_EQ(Read(dir / "b"), "target");

  EXPECT_EQ(MoveFile(dir / "a", dir / "c"), NO_ERROR);
  EXPECT_EQ(Read(dir / "c"), "from");
  EXPECT_EQ(QueryPathExists(dir / "a"), ERROR_FILE_NOT_FOUND);

  // "a" was moved away above, so this is the missing source; the next call has a source but no
  // target folder.
  EXPECT_EQ(MoveFile(dir / "a", dir / "d"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MoveFile(dir / "c", dir / "none/c"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Read(dir / "c"), "from");
}

TEST_F(FilesTest, MoveAcrossFileSystemsAnswersNotSameDevice) {
  TestTempDir other("/dev/shm");
  struct stat here, there;
  // The order matters: `here` and `there` are compared only after both stat calls have filled
  // them.
  if (!other.ok() || stat(dir.path().c_str(), &here) != 0 ||
      stat(other.path().c_str(), &there) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system beside " << dir.path();
  }
  Write(dir / "a", "x");
  // The move doesn't fall back to copying; the caller learns that the two folders lie on different
  // file systems and still has the source.
  EXPECT_EQ(MoveFile(dir / "a", other / "a"), ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(Read(dir / "a"), "x");
  EXPECT_EQ(QueryPathExists(other / "a"), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, CopyCopiesButNeverReplaces) {
  Write(dir / "a", "content");
  Write(dir / "b", "target");
  EXPECT_EQ(CopyFile(dir / "a", dir / "b"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(dir / "b"), "target");

  EXPECT_EQ(CopyFile(dir / "a", dir / "c"), NO_ERROR);
  EXPECT_EQ(Read(dir / "c"), "content");
  EXPECT_EQ(Read(dir / "a"), "content");

  EXPECT_EQ(CopyFile(dir / "none", dir / "d"), ERROR_FILE_NOT_FOUND);
  // A copy that can't open its source must not leave an empty target behind.
  EXPECT_EQ(QueryPathExists(dir / "d"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CopyFile(dir.path(), dir / "d"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryPathExists(dir / "d"), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesTest, FailedCopyLeavesNoPartialTarget) {
  // Reading this process's memory from offset 0 fails after the target was made.
  ApiRet rc = CopyFile("/proc/self/mem", dir / "t");
  // Which code comes back is left open; what counts is that the copy fails and the target is gone.
  EXPECT_NE(rc, NO_ERROR);
  EXPECT_EQ(QueryPathExists(dir / "t"), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// Files someone else placed: only a regular file is opened, never through a
// link and never blocking on a FIFO, and never read past its cap.
TEST_F(FilesTest, PlacedFileOpensOnlyARegularFileWithoutFollowingOrBlocking) {
  Write((dir / "plain"), "User u\n");
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
  struct Case {
    const char* name;
    ApiRet rc;
    FileFacts::Kind kind;
  };
  const Case cases[] = {
      {"plain", NO_ERROR, FileFacts::Kind::kRegular},
      {"link", ERROR_ACCESS_DENIED, FileFacts::Kind::kLink},
      {"fifo", ERROR_ACCESS_DENIED, FileFacts::Kind::kOther},  // would block a plain open
      {"dir", ERROR_ACCESS_DENIED, FileFacts::Kind::kOther},
      {"missing", ERROR_FILE_NOT_FOUND, FileFacts::Kind::kMissing},
  };
  DirHandle folder;
  ASSERT_EQ(folder.openRoot(dir.path()), NO_ERROR);
  for (const Case& c : cases) {
    std::string text;
    FileFacts facts;
    // The facts are filled in even when the call fails, so a caller can tell a link from a FIFO
    // although both answer ERROR_ACCESS_DENIED.
    EXPECT_EQ(ReadPlacedFile((dir / std::string(c.name)), 1024, text, facts), c.rc) << c.name;
    EXPECT_EQ(facts.kind, c.kind) << c.name;
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(text, "User u\n");
      EXPECT_EQ(facts.owner, static_cast<uint32_t>(::geteuid()));
    }
    // Opened inside the open folder, the same answers.
    File file;
    FileFacts inFacts;
    EXPECT_EQ(folder.openFile(c.name, file, inFacts), c.rc) << c.name;
    EXPECT_EQ(inFacts.kind, c.kind) << c.name;
    // Identity is compared only where the open succeeded: both ways must then have reached the
    // same file.
    EXPECT_TRUE(c.rc != NO_ERROR || inFacts.sameFile(facts)) << c.name;
  }
  File file;
  FileFacts facts;
  // The path would lead to the existing "plain", yet openFile refuses it: it takes a name within
  // the folder, not a path that climbs.
  EXPECT_EQ(folder.openFile("dir/../plain", file, facts), ERROR_INVALID_PARAMETER);
}

// A file of an open folder is looked for in that folder, even once
// another folder has taken its name.
TEST_F(FilesTest, PlacedFileInAnOpenFolderStaysInThatFolder) {
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
  Write((dir / "a/job"), "first");
  DirHandle folder;
  ASSERT_EQ(folder.openRoot(dir / "a"), NO_ERROR);
  ASSERT_EQ(::rename((dir / "a").c_str(), (dir / "b").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);
  // The path "a/job" now names this file, while the handle still refers to the folder now called
  // "b"; reading "second" would mean the lookup went by path.
  Write((dir / "a/job"), "second");
  File file;
  FileFacts facts;
  std::string text;
  ASSERT_EQ(folder.openFile("job", file, facts), NO_ERROR);
  ASSERT_EQ(file.readCapped(100, text), NO_ERROR);
  EXPECT_EQ(text, "first");
}

TEST_F(FilesTest, PlacedFileLongerThanItsCapIsNotRead) {
  Write((dir / "big"), std::string(101, 'x'));
  std::string text = "untouched";
  FileFacts facts;
  // The cap is inclusive: 101 bytes fail against 100 and pass against 101. On overflow the
  // caller's text stays as it was.
  EXPECT_EQ(ReadPlacedFile((dir / "big"), 100, text, facts), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(ReadPlacedFile((dir / "big"), 101, text, facts), NO_ERROR);
  EXPECT_EQ(text.size(), 101u);
  // A file whose size says little (it grows while it is read) is cut off too.
  File file;
  ASSERT_EQ(file.openPlaced((dir / "big"), facts), NO_ERROR);
  // Write reuses the existing file, so the open descriptor now sees 300 bytes. The 101 bytes
  // present at opening would have fitted the cap of 200, so readCapped has to count what it really
  // reads.
  Write((dir / "big"), std::string(300, 'y'));
  EXPECT_EQ(file.readCapped(200, text), ERROR_BUFFER_OVERFLOW);
}

TEST_F(FilesTest, PlacedCopyKeepsAtMostTheMaskedModeAndRefusesLinksAndFifos) {
  Write((dir / "wide"), "User u\n");
  // Set explicitly, since Write creates files with at most 0644. The copy's mode is then 0666 &
  // 0640 = 0640.
  ASSERT_EQ(::chmod((dir / "wide").c_str(), 0666), 0);
  ASSERT_EQ(CopyPlacedFile((dir / "wide"), (dir / "copy"), 1024, 0640), NO_ERROR);
  struct stat st;
  ASSERT_EQ(::stat((dir / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read((dir / "copy")), "User u\n");
  EXPECT_EQ(CopyPlacedFile((dir / "wide"), (dir / "copy"), 1024, 0640), ERROR_ACCESS_DENIED);  // never replaces
  ASSERT_EQ(::symlink((dir / "wide").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(CopyPlacedFile((dir / "link"), (dir / "c1"), 1024, 0640), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CopyPlacedFile((dir / "fifo"), (dir / "c2"), 1024, 0640), ERROR_ACCESS_DENIED);
  // "User u\n" has 7 bytes, more than the cap of 3.
  EXPECT_EQ(CopyPlacedFile((dir / "wide"), (dir / "c3"), 3, 0640), ERROR_BUFFER_OVERFLOW);
  // None of the three refused copies may leave a target, whether the source was of the wrong kind
  // or too long.
  for (const char* none : {"c1", "c2", "c3"}) EXPECT_NE(::access((dir / std::string(none)).c_str(), F_OK), 0) << none;
}

}  // namespace
