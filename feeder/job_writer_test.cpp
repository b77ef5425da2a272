// Stream entries into job files: what is refused and why, what the daemon
// reads back, and that an entry delivered again never becomes a second job.
#include "feeder/job_writer.h"

#include <gtest/gtest.h>

#include "daemon/queue/intake.h"
#include "tests/support/daemon_fixture.h"

namespace {

// A job file as the daemon's reader reads it.
JobSpec ReadJob(const std::string& path) {
  // What the reader complains of is dropped here, so a bad file shows only in the fields a test
  // compares.
  JobFileProblems problems;
  return JobSpec::readFile(path, Settings{}, problems);
}

using qarvel_test::ListDirectory;
using qarvel_test::TempDir;

const std::optional<std::string> kSchemes;  // the daemon's default

struct BadEntry {
  Fields fields;
  const char* reason;  // a part of the reason
};

// Each row is wrong in one point only, so the reason found belongs to that point. The line break
// in a user name would otherwise start a second line of the job file, and %2e%2e decodes to "..",
// which names no file.
const BadEntry kBadEntries[] = {
    {{{"url", "http://h/a"}}, "no user"},
    {{{"user", "alice"}}, "no URL"},
    {{{"user", "  "}, {"url", "http://h/a"}}, "no user"},
    {{{"user", ".."}, {"url", "http://h/a"}}, "safe path component"},
    {{{"user", "a/b"}, {"url", "http://h/a"}}, "safe path component"},
    {{{"user", "alice\nURL http://evil/x"}, {"url", "http://h/a"}}, "control byte"},
    {{{"user", "alice"}, {"url", "http://h/a;type=i"}}, "';'"},
    {{{"user", "alice"}, {"url", "http://h/a"}, {"desc", "one\rtwo"}}, "control byte"},
    {{{"user", "alice"}, {"url", "-o/etc/passwd"}}, "begins with '-'"},
    {{{"user", "alice"}, {"url", "file:///etc/passwd"}}, "scheme is not allowed: file"},
    {{{"user", "alice"}, {"url", "h/a.zip"}}, "scheme is not allowed: none"},
    {{{"user", "alice"}, {"url", "http://h/%2e%2e"}}, "no safe file name"},
    {{{"user", "alice"}, {"url", "http://h/a"}, {"path", "Home"}}, "unknown path: Home"},
    {{{"user", "alice"}, {"url", "http://h/a"}, {"action", "Remove"}}, "unknown action"},
};

TEST(JobFromEntryTest, RefusesWhatTheDaemonWouldNotRunWithItsReason) {
  for (const BadEntry& bad : kBadEntries) {
    JobSpec jobSpec;
    std::optional<Refusal> refusal = JobFromEntry(bad.fields, kSchemes, jobSpec);
    ASSERT_TRUE(refusal) << bad.reason;
    EXPECT_NE(refusal->text.find(bad.reason), std::string::npos) << refusal->text;
    EXPECT_EQ(refusal->kind, DeadReason::kInvalid) << refusal->text;
  }
}

TEST(JobFromEntryTest, AJobFileOverTheDaemonsSizeCapIsRefused) {
  // Filled up to the daemon's cap exactly with the description, then one byte more.
  JobSpec probe;
  // Accepted with a one-byte description, to measure everything the job file holds besides it.
  ASSERT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "http://h/a"}, {"desc", "x"}}, kSchemes, probe));
  // The added 1 gives back the probe's own description byte. If its file were 60 bytes, room would
  // be 65536 - 60 + 1 = 65477, and with the 59 other bytes that fills the cap exactly.
  const size_t room = kMaxJobFileBytes - probe.fileText().size() + 1;
  JobSpec jobSpec;
  EXPECT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "http://h/a"}, {"desc", std::string(room, 'x')}}, kSchemes,
                            jobSpec));
  EXPECT_EQ(jobSpec.fileText().size(), kMaxJobFileBytes);
  std::optional<Refusal> refusal =
      JobFromEntry({{"user", "alice"}, {"url", "http://h/a"}, {"desc", std::string(room + 1, 'x')}}, kSchemes, jobSpec);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, DeadReason::kTooLarge);
  EXPECT_NE(refusal->text.find("65537 bytes, more than the daemon reads (65536)"), std::string::npos) << refusal->text;
}

TEST(JobFromEntryTest, AFileNameLongerThanAFolderHoldsIsRefused) {
  JobSpec jobSpec;
  // 255 bytes is the longest file name common Linux file systems take, so this is the last length
  // to pass.
  EXPECT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "http://h/" + std::string(255, 'a')}}, kSchemes, jobSpec));
  // 256 is the first length over the limit. 60000 is far over it, yet the URL is still shorter
  // than the 65536-byte cap, and the reason must name the file name and not the size.
  for (size_t length : {256, 60000}) {
    std::optional<Refusal> refusal =
        JobFromEntry({{"user", "alice"}, {"url", "http://h/" + std::string(length, 'a')}}, kSchemes, jobSpec);
    ASSERT_TRUE(refusal) << length;
    EXPECT_EQ(refusal->text, "the URL gives no safe file name");
  }
}

TEST(JobFromEntryTest, SchemesAreTheConfiguredOnes) {
  JobSpec jobSpec;
  EXPECT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "HTTPS://h/a"}}, kSchemes, jobSpec));
  // ftp is not in this list and is refused, while the * below lets in even gopher.
  EXPECT_TRUE(JobFromEntry({{"user", "alice"}, {"url", "ftp://h/a"}}, std::string("https,http"), jobSpec));
  EXPECT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "gopher://h/a"}}, std::string("*"), jobSpec));
}

TEST(WriteJobFileTest, TheDaemonReadsBackWhatTheEntryAsked) {
  TempDir dir;
  JobSpec jobSpec;
  // Covers what is tidied on the way: field names in any letter case, blanks around the user, the
  // a%20b/.. step in the URL and an unknown field. The double blank in desc must survive.
  ASSERT_FALSE(JobFromEntry({{"User", " alice "},
                             {"URL", "http://h/pub/a%20b/../c.zip"},
                             {"path", "user"},
                             {"email", "alice@example.org"},
                             {"confirm", "yes"},
                             {"action", "MoveDate"},
                             {"desc", "nightly  build"},
                             {"priority", "ignored"}},
                            kSchemes, jobSpec));
  ApiRet rc = 1;
  ASSERT_EQ(WriteJobFile(dir.path(), "1700000000000-7", jobSpec, false, rc), JobWrite::kWritten);
  // One name only: the hidden file the job was written under must be gone after the rename.
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"feed.1700000000000-7.job"});

  JobFileProblems problems;
  JobSpec read = JobSpec::readFile(dir / "feed.1700000000000-7.job", Settings{}, problems);
  EXPECT_EQ(read.User, "alice");
  EXPECT_EQ(read.URL, "http://h/pub/c.zip");
  EXPECT_EQ(read.Path, PathMode::User);
  EXPECT_EQ(read.EMail, "alice@example.org");
  EXPECT_EQ(read.Confirm, ConfirmMode::Yes);
  EXPECT_EQ(read.Action, JobAction::MoveDate);
  EXPECT_EQ(read.Desc, "nightly  build");
  EXPECT_EQ(read.File, "c.zip");
}

TEST(WriteJobFileTest, AnEntryDeliveredAgainFindsItsJobInPlace) {
  TempDir dir;
  JobSpec first, second;
  ASSERT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "http://h/a"}}, kSchemes, first));
  // Differs from the first in user and URL, so a replaced file would show when it is read back.
  ASSERT_FALSE(JobFromEntry({{"user", "bob"}, {"url", "http://h/b"}}, kSchemes, second));
  ApiRet rc = 0;
  ASSERT_EQ(WriteJobFile(dir.path(), "5-0", first, false, rc), JobWrite::kWritten);
  // True marks a repeated delivery, which turns a taken name into kAlreadyThere; with false the
  // next test gets kNameTaken.
  EXPECT_EQ(WriteJobFile(dir.path(), "5-0", second, true, rc), JobWrite::kAlreadyThere);
  EXPECT_EQ(ReadJob(dir / "feed.5-0.job").User, "alice");
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"feed.5-0.job"});
}

TEST(WriteJobFileTest, ANameTakenBeforeTheFirstDeliveryIsSomeoneElses) {
  // A submitter who guesses the next entry ids can make their files first;
  // the hidden name has a part nobody can guess.
  TempDir dir;
  JobSpec jobSpec;
  ASSERT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "http://h/a"}}, kSchemes, jobSpec));
  qarvel_test::WriteFile(dir / "feed.5-0.job", "User\tmallory\r\nURL\thttp://h/m\r\n");
  // Takes a hidden name without a random part, which must not hinder the write of 5-1 below.
  qarvel_test::WriteFile(dir / ".feed.5-1.tmp", "");
  ApiRet rc = 0;
  EXPECT_EQ(WriteJobFile(dir.path(), "5-0", jobSpec, false, rc), JobWrite::kNameTaken);
  EXPECT_EQ(WriteJobFile(dir.path(), "5-1", jobSpec, false, rc), JobWrite::kWritten);
  EXPECT_EQ(ReadJob(dir / "feed.5-1.job").User, "alice");
  // Both files made beforehand are still there, and the refused 5-0 left no hidden file behind.
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{".feed.5-1.tmp", "feed.5-0.job", "feed.5-1.job"}));
}

TEST(WriteJobFileTest, AFolderThatCannotTakeTheFileFails) {
  TempDir dir;
  JobSpec jobSpec;
  ASSERT_FALSE(JobFromEntry({{"user", "alice"}, {"url", "http://h/a"}}, kSchemes, jobSpec));
  ApiRet rc = 0;
  // The id is well formed, so this failure comes from the missing folder, and rc must carry an
  // error.
  EXPECT_EQ(WriteJobFile(dir / "missing", "5-0", jobSpec, false, rc), JobWrite::kFailed);
  EXPECT_NE(rc, 0u);
  // The folder exists this time. The id fails at its first character, a dot, before a file name is
  // made from it.
  EXPECT_EQ(WriteJobFile(dir.path(), "../5-0", jobSpec, false, rc), JobWrite::kFailed);
}

TEST(JobFileNameTest, NamesLeadBackToTheirEntryAndNoOtherNameDoes) {
  EXPECT_EQ(EntryIdOfJob(JobFileName("1700000000000-12")), "1700000000000-12");
  // Each name misses in one place: a wrong prefix or suffix, no dash, nothing before or after the
  // dash, or a second dash.
  for (const char* name : {"alice.1f4.1.job", "feed.12.job", "feed.-1.job", "feed.1-.job", "feed.1-2.jobs",
                           "feed.1-2-3.job", "xfeed.1-2.job"})
    EXPECT_FALSE(EntryIdOfJob(name)) << name;
}

}  // namespace
