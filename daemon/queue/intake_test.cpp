// Intake: which URL schemes a job may fetch and which owners may name which
// user. The owner check through the real daemon, with files of other
// accounts, is in tests/e2e/hostile_submitter_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/queue/intake.h"
#include "daemon/queue/job_file_readers.h"
#include "platform/accounts.h"
#include "tests/support/daemon_fixture.h"

namespace {

struct SchemeCase {
  const char* url;
  const char* schemes;  // null: the setting is absent
  bool allowed;
};

const SchemeCase kSchemeCases[] = {
    {"http://h/a", nullptr, true},
    {"HTTPS://h/a", nullptr, true},
    {"ftp://h/a", nullptr, true},
    {"ftps://h/a", nullptr, true},
    {"file:///etc/passwd", nullptr, false},
    {"gopher://127.0.0.1:9099/_HELO", nullptr, false},
    {"dict://h/", nullptr, false},
    {"-K/tmp/evil.cfg", nullptr, false},
    {"h/a.zip", nullptr, false},  // no scheme
    {"file:///x", "http,FILE", true},
    {"https://h/a", "http,file", false},
    {"https://h/a", ",,https,", true},
    {"gopher://h/", "*", true},
    {"-K/tmp/evil.cfg", "*", false},  // an option never passes
    {"-http://h/a", "*", false},
};

TEST(IntakeTest, SchemesAreCheckedAgainstTheList) {
  for (const SchemeCase& c : kSchemeCases) {
    Text schemes = c.schemes ? Text(c.schemes) : std::nullopt;
    EXPECT_EQ(SchemeAllowed(c.url, schemes), c.allowed) << c.url << " / " << (c.schemes ? c.schemes : "(default)");
  }
}

JobSpec JobOf(const char* user, const char* url) {
  JobSpec jobSpec;
  jobSpec.User = user;
  jobSpec.URL = url;
  return jobSpec;
}

FileFacts Owned(uint32_t owner, uint32_t mode = 0644) {
  FileFacts facts;
  facts.kind = FileFacts::Kind::kRegular;
  facts.owner = owner;
  facts.mode = mode;
  return facts;
}

TEST(IntakeTest, OnlyRootAndTheDaemonMayNameAnotherUser) {
  Settings settings;
  const uint32_t self = DaemonUserId();
  EXPECT_EQ(IntakeFault(JobOf("anyone", "http://h/a"), Owned(0), settings), JobFault::None);
  EXPECT_EQ(IntakeFault(JobOf("anyone", "http://h/a"), Owned(self), settings), JobFault::None);
  // uid 1 is "daemon" on this system; a uid without an account matches nobody.
  std::optional<std::string> one = UserNameOf(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(IntakeFault(JobOf(one->c_str(), "http://h/a"), Owned(1), settings), JobFault::None);
  EXPECT_EQ(IntakeFault(JobOf("root", "http://h/a"), Owned(1), settings), JobFault::NotOwner);
  std::string upper = *one;
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  EXPECT_EQ(IntakeFault(JobOf(upper.c_str(), "http://h/a"), Owned(1), settings), JobFault::NotOwner);
  EXPECT_EQ(IntakeFault(JobOf("nobody-here", "http://h/a"), Owned(4000000000u), settings), JobFault::NotOwner);
  settings.JobOwner = "any";
  EXPECT_EQ(IntakeFault(JobOf("root", "http://h/a"), Owned(1), settings), JobFault::None);
  // The scheme is checked whoever owns the file.
  EXPECT_EQ(IntakeFault(JobOf("root", "file:///etc/shadow"), Owned(0), settings), JobFault::SchemeRefused);
}

// A file of the daemon's own account in a folder that others may write is
// the service's only with its mark; in a folder of the daemon's alone it is.
TEST(IntakeTest, TheDaemonsOwnFileCountsOnlyWhereTheServicePlacedIt) {
  qarvel_test::TempDir dir;
  const std::string open = dir.path() + "/open", closed = dir.path() + "/closed";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  struct Case {
    const std::string* folder;
    uint32_t mode;
    JobFault fault;
  };
  const Case cases[] = {
      {&open, 0644, JobFault::NotPlaced},
      {&open, 0644 | kServiceJobMark, JobFault::None},
      {&closed, 0644, JobFault::None},
      {&closed, 0600 | kServiceJobMark, JobFault::None},
  };
  Settings settings;
  for (const Case& c : cases) {
    JobSpec jobSpec = JobOf("anyone", "http://h/a");
    jobSpec.FileJobName = *c.folder + "/a.job";
    EXPECT_EQ(IntakeFault(jobSpec, Owned(DaemonUserId(), c.mode), settings), c.fault) << *c.folder << " " << c.mode;
  }
  // A site that trusts every file trusts these too.
  settings.JobOwner = "Any";
  JobSpec moved = JobOf("anyone", "http://h/a");
  moved.FileJobName = open + "/a.job";
  EXPECT_EQ(IntakeFault(moved, Owned(DaemonUserId()), settings), JobFault::None);
}

TEST(IntakeTest, AJobFileNameWithAControlByteIsRefused) {
  Settings settings;
  settings.JobOwner = "Any";
  for (const char* name : {"/q/a\x1b[2J.job", "/q/a\nb.job", "/q/a\tb.job", "/q/a\x7f.job"}) {
    JobSpec jobSpec = JobOf("anyone", "http://h/a");
    jobSpec.FileJobName = name;
    EXPECT_EQ(IntakeFault(jobSpec, Owned(0), settings), JobFault::UnsafeName) << name;
  }
  // Only the name counts; code page 866 letters are no control bytes.
  JobSpec fine = JobOf("anyone", "http://h/a");
  fine.FileJobName = "/q/\xa0\xa1 x.job";
  EXPECT_EQ(IntakeFault(fine, Owned(0), settings), JobFault::None);
}

// The two threads that read a batch give each file its own place: every
// batch comes back in the order given, the same as one reader reads it,
// links, FIFOs, files too large and files with bad lines among them, from
// one batch to the next (a batch below the size worth sharing too).
TEST(JobFileReadersTest, BatchesComeBackInTheirOrderAsOneReaderReadsThem) {
  qarvel_test::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 400; ++i) {
    const std::string path = dir.path() + "/j" + std::to_string(i) + ".job";
    paths.push_back(path);
    if (i % 37 == 5) {
      ASSERT_EQ(::symlink(paths[0].c_str(), path.c_str()), 0);
    } else if (i % 53 == 7) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::ofstream(path) << "User u" << i << "\r\nURL http://h/f" << i << ".zip\r\n"
                          << (i % 41 == 3 ? "Bogus line\r\n" : "")
                          << (i % 61 == 9 ? std::string(kMaxJobFileBytes, ';') : "");
    }
  }
  const auto settings = std::make_shared<const Settings>();
  JobFileReaders readers(settings);
  JobFileReader one(settings);
  std::vector<std::string> batch;
  std::vector<JobFileRead> files;
  for (size_t count : {400u, 70u, 10u, 400u}) {
    batch.assign(paths.rbegin(), paths.rbegin() + static_cast<long>(count));
    files.assign(count, JobFileRead{});
    readers.read(batch, count, files);
    for (size_t i = 0; i < count; ++i) {
      const JobFileRead expected = one.read(batch[i]);
      EXPECT_EQ(files[i].path, batch[i]);
      EXPECT_EQ(files[i].rc, expected.rc) << batch[i];
      EXPECT_EQ(files[i].facts.kind, expected.facts.kind) << batch[i];
      EXPECT_EQ(files[i].jobSpec.URL.value_or(""), expected.jobSpec.URL.value_or("")) << batch[i];
      EXPECT_EQ(files[i].problems.lineCount, expected.problems.lineCount) << batch[i];
    }
  }
}

}  // namespace
