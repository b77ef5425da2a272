// Job files: reading, writing, naming new ones, the derived paths and the
// name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/queue/job.h"
#include "daemon/queue/queue_test_support.h"
#include "platform/files.h"

namespace {

using JobFileTest = QueueEnvironment;

// One job file's text and what reading it must give. A text without an EMail line expects the
// user's name in email, as long as no line is bad. The file column is the name taken from the URL,
// not a key of the text.
struct ReadCase {
  const char* name;
  const char* text;
  Text user, url, email, desc, file;
  PathMode path;
  ConfirmMode confirm;
  JobAction action;
  std::vector<std::string> errorLines;  // message 66 arguments, in order
};
// Test listings name a case by its name alone.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// A value that is missing, which is not the same as an empty one. It stands before the table
// because objects of one file are built in the order they are defined, and the table copies it.
const Text kNone;

const ReadCase kReadCases[] = {
    {"KeysAndValueNamesInAnyCase", "user Bob\r\nurl ftp://host/pub/x.zip\r\nPATH user\r\nconfirm YES\r\nAction movedate\r\n",
     "Bob", "ftp://host/pub/x.zip", "Bob", kNone, "x.zip", PathMode::User, ConfirmMode::Yes, JobAction::MoveDate, {}},
    {"BlanksTabsEmptyAndCommentLines",
     "\r\n   ; a comment\r\n\t User\t\tbob\r\n\r\nURL ftp://host/a.zip ; trailing comment\r\nDesc  first part  second part\r\n",
     "bob", "ftp://host/a.zip", "bob", "first part  second part", "a.zip", PathMode::None, ConfirmMode::None,
     JobAction::None, {}},
    {"SemicolonStartsACommentInsideAUrl", "User u\nURL ftp://host/a;type=i\n", "u", "ftp://host/a", "u", kNone, "a",
     PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"KeyAloneIsIgnoredSilently", "User u\nURL\nURL ftp://h/f\nDesc\n", "u", "ftp://h/f", "u", kNone, "f",
     PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"LastLineKeepsItsBlanks", "User u\nURL ftp://h/f\nDesc   ", "u", "ftp://h/f", "u", "", "f", PathMode::None,
     ConfirmMode::None, JobAction::None, {}},
    {"UnknownValueNamesGiveNone", "User u\nURL ftp://h/f\nConfirm maybe\nPath somewhere\nAction burn\n", "u",
     "ftp://h/f", "u", kNone, "f", PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"LastOfRepeatedKeysCounts", "User first\nUser second\nURL ftp://h/f\n", "second", "ftp://h/f", "second", kNone,
     "f", PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"GivenEMailIsKept", "User u\nEMail u@example.org\nURL ftp://h/f\n", "u", "ftp://h/f", "u@example.org", kNone,
     "f", PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"UrlBecomesCanonicalAndNamesTheFile", "User u\nURL ftp://host/pub/a%20b/../c.zip\n", "u",
     "ftp://host/pub/c.zip", "u", kNone, "c.zip", PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"DirectoryUrlGivesIndexHtml", "User u\nURL ftp://host/pub/\n", "u", "ftp://host/pub/", "u", kNone, "index.html",
     PathMode::None, ConfirmMode::None, JobAction::None, {}},
    {"ErrorLineLeavesUrlAsWrittenAndNoDerivedFields", "User u\nColour red\nURL ftp://host/pub/a%20b/../c.zip\n", "u",
     "ftp://host/pub/a%20b/../c.zip", kNone, kNone, kNone, PathMode::None, ConfirmMode::None, JobAction::None,
     {"Colour red"}},
    {"SingleCharacterLineIsAnError", "x\nUser u\nURL ftp://h/f\n", "u", "ftp://h/f", kNone, kNone, kNone,
     PathMode::None, ConfirmMode::None, JobAction::None, {"x"}},
    {"EmptyFile", "", kNone, kNone, kNone, kNone, kNone, PathMode::None, ConfirmMode::None, JobAction::None, {}},
};

// The queue fixture is a gtest test already, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class JobFileReadTest : public QueueEnvironment, public ::testing::WithParamInterface<ReadCase> {};

// Bad lines do not make a file unreadable: such a case still expects readable to be true and RC to
// be 0, and shows its trouble only in the log and in the fields that were not derived.
TEST_P(JobFileReadTest, ReadsFieldsAsWritten) {
  const ReadCase& c = GetParam();
  const std::string path = writeJob("case.job", c.text);
  // Starts as the opposite of the expected answer, so a reading that never sets it fails the test.
  bool readable = false;
  JobSpec jobSpec = readJob(path, &readable);
  EXPECT_TRUE(readable);
  EXPECT_EQ(jobSpec.User, c.user);
  EXPECT_EQ(jobSpec.URL, c.url);
  EXPECT_EQ(jobSpec.EMail, c.email);
  EXPECT_EQ(jobSpec.Desc, c.desc);
  EXPECT_EQ(jobSpec.File, c.file);
  EXPECT_EQ(jobSpec.Path, c.path);
  EXPECT_EQ(jobSpec.Confirm, c.confirm);
  EXPECT_EQ(jobSpec.Action, c.action);
  EXPECT_EQ(jobSpec.FileJobName, path);
  EXPECT_EQ(jobSpec.RC, 0u);
  std::vector<std::string> errors;
  for (const LoggedLine& line : logLines()) errors.push_back(line.text);
  std::vector<std::string> expected;
  for (const std::string& arg : c.errorLines) expected.push_back(Format(66, arg.c_str()));
  // The whole log is compared, so a good file must log nothing and a bad one nothing beyond its
  // own lines.
  EXPECT_EQ(errors, expected);
  // The log path is derived like EMail and File, so a bad line leaves it missing too.
  if (!c.errorLines.empty()) {
    EXPECT_EQ(jobSpec.Log, kNone);
  }
}

// The case name becomes part of the test's name, where gtest wants each one to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, JobFileReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of thousands of bad lines tells the log a few of them and how
// many more there were, at every reading.
TEST_F(JobFileTest, OnlyTheFirstFewBadLinesAreLoggedThenHowManyMore) {
  std::string text = "User u\r\nURL http://h/a\r\n";
  for (int i = 0; i < 2000; ++i) text += "Bad" + std::to_string(i) + " line\r\n";
  const std::string path = writeJob("bad.job", text);
  // The second reading shows that the limit on logged lines starts afresh with each reading.
  for (int reading = 0; reading < 2; ++reading) (void)readJob(path);
  std::vector<std::string> lines;
  for (const LoggedLine& line : logLines()) lines.push_back(line.text);
  std::vector<std::string> once;
  // Five lines are told in full, which leaves 2000 - 5 = 1995 for the closing message.
  for (int i = 0; i < 5; ++i) once.push_back(Format(66, ("Bad" + std::to_string(i) + " line").c_str()));
  once.push_back(Format(118, 1995ul, path.c_str()));
  std::vector<std::string> expected = once;
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(lines, expected);
}

// The reader only finds the problems: a program without the daemon's log
// (the feeder, the web service) gets the same list to report its own way.
TEST_F(JobFileTest, ReaderReportsNothingItselfAndListsWhatItFound) {
  const std::string path = writeJob("bad.job", "User u\r\nOops\r\nURL http://h/a\r\n");
  JobFileProblems problems;
  (void)JobSpec::readFile(path, *settings(), problems);
  (void)JobSpec::readFile(dir / "jobs/none.job", *settings(), problems);
  EXPECT_TRUE(logLines().empty());
  // One problems object served both readings: the missing file set readError and left the line
  // found in the first file where it was, with its count still 1.
  EXPECT_EQ(problems.lines, std::vector<std::string>{"Oops"});
  EXPECT_EQ(problems.lineCount, 1u);
  EXPECT_EQ(problems.readError, ERROR_FILE_NOT_FOUND);
}

// The path is built from the home folder, the user, "log" and the file name that the URL ends in,
// here c.zip.
TEST_F(JobFileTest, LogPathIsUnderTheUsersHome) {
  JobSpec jobSpec = readJob(writeJob("a.job", "User user1\nURL ftp://h/pub/c.zip\n"));
  EXPECT_EQ(jobSpec.Log, dir / "home/user1/log/c.zip");
}

// User and File become parts of a path, so ".." or a backslash in them must give no log at all
// rather than one outside the user's log folder. The first two texts have such a User; the third
// has a plain User and a URL that ends in "..".
TEST_F(JobFileTest, LogIsNeverFormedFromUnsafeValues) {
  for (const char* text : {"User ..\nURL ftp://h/c.zip\n", "User a\\b\nURL ftp://h/c.zip\n", "User u\nURL ftp://h/a/..\n"}) {
    JobSpec jobSpec = readJob(writeJob("a.job", text));
    EXPECT_EQ(jobSpec.Log, kNone) << text;
  }
}

// A directory under a job file's name stands in for a file that cannot be read. The record still
// carries the path, so the caller can tell which file it was.
TEST_F(JobFileTest, UnreadableFileGivesAnEmptyRecordAndSaysSo) {
  std::filesystem::create_directory(jobPath("dir.job"));
  bool readable = true;
  JobSpec jobSpec = readJob(jobPath("dir.job"), &readable);
  EXPECT_FALSE(readable);
  EXPECT_EQ(jobSpec.User, kNone);
  EXPECT_EQ(jobSpec.URL, kNone);
  EXPECT_EQ(jobSpec.FileJobName, jobPath("dir.job"));
}

// Cuts the text after every possible byte, as a file still being written might be found. A cut of
// 8 bytes leaves "User som", which must read as the user "som": a shortened value is fine, a value
// that was never in the text is not.
TEST_F(JobFileTest, TruncatedFilesReadAsTheirPrefix) {
  const std::string full = "User someone\r\nURL ftp://host/pub/file.zip ; c\r\nPath User\r\nDesc two words\r\n";
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    const std::string path = jobPath("cut" + std::to_string(cut) + ".job");
    WriteTextFile(path, full.substr(0, cut));
    JobSpec jobSpec = readJob(path);
    if (jobSpec.User) {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // value is a prefix. An empty value passes.
      EXPECT_EQ(std::string("someone").rfind(*jobSpec.User, 0), 0u) << cut;
    }
    if (jobSpec.Desc) {
      EXPECT_EQ(std::string("two words").rfind(*jobSpec.Desc, 0), 0u) << cut;
    }
    // A shorter cut may rightly give part of the URL or no path mode, so exact values are asked of
    // the full text alone.
    if (cut == full.size()) {
      EXPECT_EQ(jobSpec.URL, "ftp://host/pub/file.zip");
      EXPECT_EQ(jobSpec.Path, PathMode::User);
    }
  }
}

// The three mode keys are written even when they are none, while EMail and Desc, which have no
// value here, get no line.
TEST_F(JobFileTest, WritesKeysInOrderWithTabAndCrLf) {
  JobSpec jobSpec;
  jobSpec.User = "user1";
  jobSpec.URL = "ftp://h/f.zip";
  jobSpec.Path = PathMode::EMail;
  jobSpec.Action = static_cast<JobAction>(9);  // out of range: written as none
  const std::string path = jobPath("w.job");
  ASSERT_EQ(jobSpec.writeFile(path), 0u);
  EXPECT_EQ(ReadTextFile(path),
            "User\tuser1\r\nURL\tftp://h/f.zip\r\nPath\tEMail\r\nConfirm\tnone\r\nAction\tnone\r\n");
}

// The values are chosen to survive reading: the URL is already canonical, EMail is given so the
// user's name does not fill it, and the two blanks inside Desc must not shrink to one.
TEST_F(JobFileTest, WrittenFileReadsBackTheSameValues) {
  JobSpec jobSpec;
  jobSpec.User = "user1";
  jobSpec.URL = "ftp://host/pub/file.zip";
  jobSpec.Path = PathMode::User;
  jobSpec.EMail = "someone@example.org";
  jobSpec.Confirm = ConfirmMode::EMail;
  jobSpec.Action = JobAction::Move;
  jobSpec.Desc = "a  description";
  const std::string path = jobPath("round.job");
  ASSERT_EQ(jobSpec.writeFile(path, true), 0u);
  JobSpec back = readJob(path);
  EXPECT_EQ(back.User, jobSpec.User);
  EXPECT_EQ(back.URL, jobSpec.URL);
  EXPECT_EQ(back.Path, jobSpec.Path);
  EXPECT_EQ(back.EMail, jobSpec.EMail);
  EXPECT_EQ(back.Confirm, jobSpec.Confirm);
  EXPECT_EQ(back.Action, jobSpec.Action);
  EXPECT_EQ(back.Desc, jobSpec.Desc);
}

// A name already taken is an error, and the file behind it keeps its content.
TEST_F(JobFileTest, WriteNeverOverwrites) {
  const std::string path = writeJob("taken.job", "keep me");
  JobSpec jobSpec;
  jobSpec.User = "u";
  jobSpec.URL = "ftp://h/f";
  EXPECT_EQ(jobSpec.writeFile(path), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadTextFile(path), "keep me");
}

// A missing or empty User or URL, or an empty path, answers 1. A line break inside a value is
// refused because the rest would become a line of its own: "two\r\nUser root" would add a second
// User line, and the last of repeated keys counts.
TEST_F(JobFileTest, WriteRefusesIncompleteRecordsAndLineBreaks) {
  struct Case {
    Text user, url, desc;
    std::string path;
    ApiRet rc;
  } cases[] = {
      {"u", kNone, kNone, jobPath("a.job"), 1},
      {"u", "", kNone, jobPath("b.job"), 1},
      {kNone, "ftp://h/f", kNone, jobPath("c.job"), 1},
      {"u", "ftp://h/f", kNone, "", 1},
      {"u", "ftp://h/f", "two\r\nUser root", jobPath("d.job"), ERROR_INVALID_PARAMETER},
      {"u\nx", "ftp://h/f", kNone, jobPath("e.job"), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    JobSpec jobSpec;
    jobSpec.User = c.user;
    jobSpec.URL = c.url;
    jobSpec.Desc = c.desc;
    EXPECT_EQ(jobSpec.writeFile(c.path), c.rc) << c.path;
    // A refused record must not leave a file behind, not even an empty one.
    if (!c.path.empty()) {
      EXPECT_FALSE(Exists(c.path)) << c.path;
    }
  }
}

// The writer only returns its code; telling the log is a separate step, so a program without that
// log can use the writer as well.
TEST_F(JobFileTest, WriteFailureIsReportedByTheCallerWithThePath) {
  JobSpec jobSpec;
  jobSpec.User = "u";
  jobSpec.URL = "ftp://h/f";
  const std::string path = dir / "missing/x.job";
  const ApiRet rc = jobSpec.writeFile(path);
  EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(logLines().empty()) << "the writer says nothing itself";
  ReportJobFileNotWritten(log(), path, rc);
  ASSERT_FALSE(logLines().empty());
  EXPECT_EQ(logLines().back().code, ERROR_PATH_NOT_FOUND);
  EXPECT_NE(logLines().back().text.find(path), std::string::npos);
}

// Begin and end are the same moment, so a run time taken as their difference, as
// fillHistoryFromJob does, is 0 for a job that has not run.
TEST_F(JobFileTest, FromFileBuildsAPassiveJobInNoList) {
  JobFileProblems problems;
  auto job = Job::fromFile(writeJob("a.job", "User u\nURL ftp://h/f\n"), *settings(), problems);
  EXPECT_EQ(job->Status, JobStatus::Passive);
  EXPECT_EQ(job->BeginTime, job->EndTime);
  EXPECT_GT(job->BeginTime, 0);
  EXPECT_EQ(job->Count, 0u);
  EXPECT_EQ(job->PID, 0u);
  EXPECT_EQ(job->QueueAction, JobCommand::None);
  EXPECT_EQ(job->next, nullptr);
}

// 500 is 1f4 in hex. One day is 8640000 hundredths, so the clock value a day later leaves the same
// remainder and the same name. The name may repeat because no file was made: newJobFileName looks
// for existing files and reserves nothing.
TEST_F(JobFileTest, NewNameHasClockInHexAndSequence) {
  uint32_t sequence = 1;
  EXPECT_EQ(newJobFileName(*settings(), "user1", sequence, [] { return 500; }), jobPath("user1.1f4.1.job"));
  // The clock counts within one day.
  EXPECT_EQ(newJobFileName(*settings(), "user1", sequence, [] { return 8640000 + 500; }), jobPath("user1.1f4.1.job"));
  EXPECT_EQ(sequence, 1u);
}

TEST_F(JobFileTest, CollidingNamesGrowTheSequenceAfterEvery11thRebuild) {
  // With the clock standing still every rebuild collides until the sequence
  // number moves on: the first number serves 12 names, each later one 11.
  for (int n = 1; n <= 2; ++n) WriteTextFile(jobPath("u.1f4." + std::to_string(n) + ".job"), "");
  int calls = 0;
  uint32_t sequence = 1;
  Text name = newJobFileName(*settings(), "u", sequence, [&] { ++calls; return 500; });
  EXPECT_EQ(name, jobPath("u.1f4.3.job"));
  EXPECT_EQ(sequence, 3u);
  // The clock is asked once for each name built: calls 1 to 12 try number 1, calls 13 to 23 try
  // number 2, and call 24 finds number 3 free.
  EXPECT_EQ(calls, 12 + 11 + 1);
}

// Uses the real clock. Writing each file is what forces the next name to differ, since two calls
// may fall within the same hundredth of a second.
TEST_F(JobFileTest, NewNameIsNeverAnExistingFile) {
  uint32_t sequence = 1;
  for (int i = 0; i < 5; ++i) {
    Text name = newJobFileName(*settings(), "user1", sequence);
    ASSERT_TRUE(name);
    EXPECT_FALSE(Exists(*name));
    WriteTextFile(*name, "");
  }
}

TEST_F(JobFileTest, NoNameForUnsafeUsersOrTooLongNames) {
  uint32_t sequence = 1;
  for (const char* user : {"", ".", "..", "a/b", "a\\b", "tab\there"}) {
    EXPECT_EQ(newJobFileName(*settings(), user, sequence), kNone) << user;
  }
  // A user of kMaxPath characters leaves no room for the folder before it and the rest of the name
  // after it.
  EXPECT_EQ(newJobFileName(*settings(), std::string(kMaxPath, 'u'), sequence), kNone);
}

// Without a path mode the user plays no part and the download folder is the answer. The User and
// EMail modes both lead to the user's home, so the unsafe and the overlong user are tried with a
// mode that uses the name.
TEST_F(JobFileTest, JobDirectoryFollowsPathMode) {
  JobSpec jobSpec;
  jobSpec.User = "user1";
  EXPECT_EQ(jobSpec.jobDirectory(*settings()), dir / "in");
  jobSpec.Path = PathMode::User;
  EXPECT_EQ(jobSpec.jobDirectory(*settings()), dir / "home/user1");
  jobSpec.Path = PathMode::EMail;
  EXPECT_EQ(jobSpec.jobDirectory(*settings()), dir / "home/user1");
  jobSpec.User = "../other";
  EXPECT_EQ(jobSpec.jobDirectory(*settings()), kNone);
  jobSpec.User = std::string(kMaxPath, 'u');
  EXPECT_EQ(jobSpec.jobDirectory(*settings()), kNone);
}

// An unknown value is answered by table: statuses, commands and modes fall back to their first
// entry's name, keys to no name. In the other direction an unknown key or command is told apart as
// NotAKey or NotACommand, while an unknown action or mode is simply None.
TEST(JobNamesTest, LookupsAnswerTheTablesDefaults) {
  EXPECT_STREQ(JobStatusName(JobStatus::Holded), "holded");
  EXPECT_STREQ(JobStatusName(static_cast<JobStatus>(42)), "all_jobs");
  EXPECT_STREQ(JobCommandName(JobCommand::Unhold), "UNHOLD");
  EXPECT_STREQ(JobCommandName(JobCommand::NotACommand), "NONE");
  EXPECT_STREQ(JobActionName(JobAction::MoveDate), "MoveDate");
  EXPECT_STREQ(PathModeName(static_cast<PathMode>(7)), "none");
  EXPECT_STREQ(ConfirmModeName(ConfirmMode::Yes), "Yes");
  EXPECT_STREQ(JobKeyName(JobKey::EMail), "EMail");
  EXPECT_EQ(JobKeyName(JobKey::NotAKey), nullptr);
  EXPECT_EQ(JobKeyByName("desc"), JobKey::Desc);
  EXPECT_EQ(JobKeyByName("Colour"), JobKey::NotAKey);
  EXPECT_EQ(JobCommandByName("hold"), JobCommand::Hold);
  EXPECT_EQ(JobCommandByName("STOP"), JobCommand::NotACommand);
  EXPECT_EQ(JobActionByName("MOVE"), JobAction::Move);
  EXPECT_EQ(JobActionByName("burn"), JobAction::None);
  EXPECT_EQ(PathModeByName("email"), PathMode::EMail);
  EXPECT_EQ(ConfirmModeByName("maybe"), ConfirmMode::None);
}

// The record's texts: an empty value is a value (a key written without one
// differs from a missing key), a copy lives on its own and a text keeps any
// byte, a NUL among them.
TEST(JobTextTest, NoneEmptyAndCopiesStayApart) {
  JobText none;
  JobText empty = std::string();
  EXPECT_FALSE(none);
  EXPECT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_FALSE(none == empty);
  EXPECT_EQ(none.value_or("fallback"), "fallback");
  EXPECT_EQ(std::string(none.c_str()), "");

  // The length is given because a text built from the bare literal would end at the NUL.
  JobText text = std::string("a\0b", 3);
  JobText copy = text;
  text = "other";
  EXPECT_EQ(*copy, std::string_view("a\0b", 3));
  EXPECT_EQ(copy->size(), 3u);
  EXPECT_EQ(*text, "other");
  JobText moved = std::move(copy);
  // Unlike std::optional, which still holds a value after a move, the source becomes none.
  EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved text is none
  EXPECT_EQ(Text(moved), Text(std::string("a\0b", 3)));
  moved.reset();
  EXPECT_EQ(moved, std::nullopt);
  // Texts in the record itself, short and long blocks keep their lengths
  // differently; each survives a copy, a move and an assignment.
  for (size_t size : {1u, 6u, 7u, 8u, 254u, 255u, 256u, 70000u}) {
    const std::string bytes(size, 'x');
    const JobText sized = bytes;
    EXPECT_EQ(*sized, bytes) << size;
    // The bytes hold no NUL, so this length proves that one follows directly after them.
    EXPECT_EQ(std::strlen(sized.c_str()), size);
    JobText copied = sized;
    JobText taken = std::move(copied);
    JobText assigned = "other text";
    // Assigns over a text of another length, so the old value's storage has to give way to the new
    // one's.
    assigned = taken;
    EXPECT_FALSE(copied) << size;  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(*taken, bytes) << size;
    EXPECT_EQ(*assigned, bytes) << size;
    EXPECT_EQ(std::strlen(assigned.c_str()), size);
  }
}

}  // namespace
