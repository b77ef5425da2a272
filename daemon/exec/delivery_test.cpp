/*
 * Runs deliverJob and ExpandConfirmation in a temporary daemon tree, with shell scripts as the
 * mail programs, and judges them by the returned code, the files left behind, the scripts'
 * recorded arguments and the log. A delivery test gets its job from downloaded(), which also opens
 * a run stage and writes the download into it; deliver() then publishes the settings and hands job
 * and stage to deliverJob. The fixture holds one stage, replaced by the next downloaded(), so a
 * job has to be delivered before another is made. The last two tests need no stage and expand a
 * confirmation text directly.
 */
#include "daemon/exec/delivery.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/config/text_helpers.h"
#include "daemon/exec/exec_test_support.h"
#include "daemon/messages/message_catalog.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string kContent = "downloaded bytes\n";

class DeliveryTest : public ExecTest {
 protected:
  void SetUp() override {
    // The base goes first: it fills `settings` with the folders and URLs, and the publish at the
    // end then adds the two mail templates.
    ExecTest::SetUp();
    settings.EMailSendFile = recorder("mailfile") + " %E %F";
    settings.EMailSendAnswer = answerScript(0) + " %E %A";
    publish();
  }

  // The answer command: keeps a copy of the confirmation file it was given.
  std::string answerScript(int exitCode) {
    // $2 is the confirmation file. It is copied while the command runs, because a delivery whose
    // answer command succeeds leaves no confirmation behind to look at.
    return script("answer", "cp \"$2\" '" + root() + "/answer.copy'\nprintf '%s\\n' \"$@\" > '" +
                                argsFile("answer") + "'\nexit " + std::to_string(exitCode));
  }

  // A job whose download has just ended: its file is in the run's staging
  // folder.
  std::unique_ptr<Job> downloaded(PathMode path, JobAction action,
                                  ConfirmMode confirm = ConfirmMode::None) {
    auto job = makeJob("user1", "http://h/pub/a.zip", "a.zip", path);
    job->jobSpec.Action = action;
    job->jobSpec.Confirm = confirm;
    job->jobSpec.Desc = "weekly report";
    fs::create_directories(directory(*job));
    stage = std::make_unique<RunStage>();
    publish();
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function that
    // answers a job cannot do.
    EXPECT_EQ(stage->create(log, job->jobSpec, settings), 0u);
    WriteFile(stage->file(), kContent);
    return job;
  }
  std::string directory(const Job& job) const {
    // Only PathMode::None uses the download directory; EMail jobs have their file in the user's
    // folder, just like User jobs.
    return job.jobSpec.Path == PathMode::None ? download() : home() + "/" + std::string(*job.jobSpec.User);
  }
  std::string filePath(const Job& job) const { return directory(job) + "/a.zip"; }
  // Under the user's home even for a PathMode::None job. The names are fixed, so this fits only
  // jobs made by downloaded().
  std::string confirmation() const { return home() + "/user1/a.zip.confirm"; }

  std::unique_ptr<RunStage> stage;

  uint32_t deliver(Job& job) {
    // Tests change `settings` after SetUp, so the published copy is brought level with the one
    // passed to deliverJob.
    publish();
    return deliverJob(log, context.QueueMutex, job, settings, *stage);
  }

  // Only builds with the binary history record the delivered size.
  void expectTotalLen(const Job& job, size_t bytes) const {
#if QARVEL_BINLOG
    EXPECT_EQ(job.lastRun().history.TotalLen, bytes);
#endif
  }
};

TEST_F(DeliveryTest, NothingAskedLeavesTheFileInPlace) {
  auto job = downloaded(PathMode::None, JobAction::None);
  EXPECT_EQ(deliver(*job), 0u);
  EXPECT_EQ(ReadFile(filePath(*job)), kContent);
  EXPECT_TRUE(ReadLogLines(logFile()).empty());
  EXPECT_FALSE(fs::exists(argsFile("mailfile")));
  EXPECT_FALSE(fs::exists(confirmation()));
  expectTotalLen(*job, kContent.size());
}

TEST_F(DeliveryTest, ActionsPutTheFileInItsFinalPlace) {
  struct Case {
    PathMode path;
    JobAction action;
    std::string place;  // relative to the test folder, "" when deleted
  } cases[] = {
      {PathMode::None, JobAction::None, "in/a.zip"},
      {PathMode::User, JobAction::None, "home/user1/a.zip"},
      {PathMode::None, JobAction::Delete, ""},
      {PathMode::User, JobAction::Delete, ""},
      {PathMode::User, JobAction::Move, "in/a.zip"},
      {PathMode::None, JobAction::Move, "in/a.zip"},  // already there
      {PathMode::None, JobAction::MoveDate, "in/DATE/a.zip"},
      {PathMode::User, JobAction::MoveDate, "home/user1/DATE/a.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PathModeName(c.path)) + " " + JobActionName(c.action));
    // Each case starts with empty folders: an a.zip left in the download directory by the case
    // before would make the next Move there fail with ERROR_ACCESS_DENIED.
    fs::remove_all(download());
    fs::remove_all(home());
    fs::create_directories(download());
    auto job = downloaded(c.path, c.action);
    std::string date = dateDir();
    EXPECT_EQ(deliver(*job), 0u);
    std::string place = c.place;
    // With the date 20010305, "in/DATE/a.zip" becomes "in/20010305/a.zip"; the 4 is the length of
    // "DATE". Places without that word stay as they are.
    if (size_t at = place.find("DATE"); at != std::string::npos) place.replace(at, 4, date);
    if (place.empty()) {
      EXPECT_FALSE(fs::exists(filePath(*job)));
      // A deleted file is recorded with 0 bytes, not with the size it had when it arrived.
      expectTotalLen(*job, 0);
    } else {
      EXPECT_EQ(ReadFile(root() + "/" + place), kContent);
      expectTotalLen(*job, kContent.size());
    }
  }
  EXPECT_TRUE(ReadLogLines(logFile()).empty());
}

TEST_F(DeliveryTest, FileModeIsGivenToTheDeliveredFileWhereverItGoes) {
  auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; };
  auto job = downloaded(PathMode::User, JobAction::None);
  // An unusual mode, so that finding 0604 after the delivery shows the file kept its own and was
  // not given a default one.
  fs::permissions(stage->file(), fs::perms(0604));
  EXPECT_EQ(deliver(*job), 0u);
  EXPECT_EQ(mode(filePath(*job)), fs::perms(0604)) << "no FileMode: the file keeps its mode";

  settings.FileMode = "0640";
  // The a.zip of the first delivery is still in the user's folder. A plain delivery takes its
  // place, unlike a Move, which refuses an existing target.
  job = downloaded(PathMode::User, JobAction::None);
  EXPECT_EQ(deliver(*job), 0u);
  EXPECT_EQ(mode(filePath(*job)), fs::perms(0640));

  job = downloaded(PathMode::User, JobAction::Move);
  // Wider than FileMode, so the 0640 found after the Move must come from the setting.
  fs::permissions(stage->file(), fs::perms(0666));
  EXPECT_EQ(deliver(*job), 0u);
  EXPECT_EQ(mode(download() + "/a.zip"), fs::perms(0640));
  EXPECT_TRUE(ReadLogLines(logFile()).empty());

  // A link in the download's place is reported, and neither replaced nor
  // followed: its target keeps its bytes and its mode.
  fs::remove(download() + "/a.zip");
  job = downloaded(PathMode::None, JobAction::None);
  WriteFile(root() + "/target", "target");
  fs::permissions(root() + "/target", fs::perms(0600));
  // The link is made after the stage, so it is deliverJob that meets it. The log was empty up to
  // here, which is why exactly one line is expected below.
  fs::create_symlink(root() + "/target", filePath(*job));
  EXPECT_EQ(deliver(*job), ERROR_DIRECTORY);
  EXPECT_EQ(mode(root() + "/target"), fs::perms(0600));
  EXPECT_EQ(ReadFile(root() + "/target"), "target");
  EXPECT_TRUE(fs::is_symlink(filePath(*job)));
  std::vector<LoggedLine> lines = ReadLogLines(logFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, ERROR_DIRECTORY);
  EXPECT_NE(lines[0].text.find(filePath(*job)), std::string::npos) << lines[0].text;
}

// The mail command reads the file under a name of its own in the run's
// staging folder, which the user cannot swap for a link to another file.
TEST_F(DeliveryTest, MailedFileGoesToTheMailCommand) {
  // Records only $2, the file's path, and copies the bytes during the run, which proves that the
  // name given could be read at that moment.
  settings.EMailSendFile = script("mailfile", "cat \"$2\" > '" + root() + "/mailed.copy'; echo \"$2\" > '" +
                                                  argsFile("mailfile") + "'") + " %E %F";
  auto job = downloaded(PathMode::EMail, JobAction::None);
  EXPECT_EQ(deliver(*job), 0u);
  Words args = recordedArgs("mailfile");
  ASSERT_EQ(args.size(), 1u);
  // The run folder's name is not known beforehand, so it is taken from the path itself: two steps
  // up from <run folder>/mail/a.zip. The check then fixes everything around that name.
  EXPECT_EQ(args[0], home() + "/.staging/" + fs::path(args[0]).parent_path().parent_path().filename().string() +
                         "/mail/a.zip");
  EXPECT_EQ(ReadFile(root() + "/mailed.copy"), kContent);
  EXPECT_EQ(ReadFile(filePath(*job)), kContent);
}

TEST_F(DeliveryTest, MailWithoutTemplateFailsAndKeepsTheFile) {
  settings.EMailSendFile.reset();
  auto job = downloaded(PathMode::EMail, JobAction::Delete);
  // Delete was asked for, but the mail never went out, so the file must stay in the user's folder.
  EXPECT_EQ(deliver(*job), 255u);
  EXPECT_EQ(logged(255, MessageText(26)), 1u);
  EXPECT_EQ(ReadFile(filePath(*job)), kContent);
}

TEST_F(DeliveryTest, FailedMailIsReportedAndMoveDecidesTheResult) {
  settings.EMailSendFile = recorder("mailfile", 3) + " %E %F";
  auto kept = downloaded(PathMode::EMail, JobAction::Delete);
  EXPECT_EQ(deliver(*kept), 3u);
  EXPECT_EQ(logged(3, MessageText(35)), 1u);
  EXPECT_EQ(ReadFile(filePath(*kept)), kContent);  // never deleted after a failed mail

  // With Move the result is that of the move: 0, although the mail command ended with 3 again. The
  // failure still reaches the log, hence two lines by now, one from each delivery.
  auto moved = downloaded(PathMode::EMail, JobAction::Move);
  EXPECT_EQ(deliver(*moved), 0u);
  EXPECT_EQ(logged(3, MessageText(35)), 2u);
  EXPECT_EQ(ReadFile(download() + "/a.zip"), kContent);
}

TEST_F(DeliveryTest, MoveNeverReplacesAnExistingFile) {
  struct Case {
    JobAction action;
    uint32_t message;
  } cases[] = {{JobAction::Move, 37}, {JobAction::MoveDate, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(JobActionName(c.action));
    auto job = downloaded(PathMode::User, c.action);
    std::string target = c.action == JobAction::Move
                             ? download() + "/a.zip"
                             : home() + "/user1/" + dateDir() + "/a.zip";
    fs::create_directories(fs::path(target).parent_path());
    WriteFile(target, "older file\n");
    // The refused file is not lost: it stays in the user's folder, while the older one keeps its
    // bytes. Move and MoveDate report different messages, so each is counted once.
    EXPECT_EQ(deliver(*job), ERROR_ACCESS_DENIED);
    EXPECT_EQ(logged(ERROR_ACCESS_DENIED, MessageText(c.message)), 1u);
    EXPECT_EQ(ReadFile(target), "older file\n");
    EXPECT_EQ(ReadFile(filePath(*job)), kContent);
  }
}

// A delivered run removes its run folder itself: the files it made there
// (marker, mail name, confirmation copy) by name, and whatever else the
// downloader left there with it. A folder an earlier run made goes whole.
TEST_F(DeliveryTest, ADeliveredRunRemovesItsRunFolder) {
  WriteFile(*settings.ConfirmTemplate, "Got %F.\n");
  const struct {
    PathMode path;
    ConfirmMode confirm;
    const char* left;  // a file the downloader wrote beside the download
    bool secondRun;    // the folder is an earlier run's
  } kCases[] = {
      {PathMode::None, ConfirmMode::None, nullptr, false},
      {PathMode::EMail, ConfirmMode::None, nullptr, false},
      {PathMode::User, ConfirmMode::Yes, nullptr, false},
      {PathMode::None, ConfirmMode::None, "a.zip.1", false},
      {PathMode::User, ConfirmMode::None, nullptr, true},
  };
  for (const auto& c : kCases) {
    auto job = downloaded(c.path, JobAction::None, c.confirm);
    if (c.secondRun) {
      // The first stage goes, but its folder and the a.zip in it remain. The new stage finds them,
      // is therefore not fresh, and delivers that same file.
      stage = std::make_unique<RunStage>();
      ASSERT_EQ(stage->create(log, job->jobSpec, settings), 0u);
      EXPECT_FALSE(stage->fresh());
    }
    if (c.left) WriteFile(stage->directory() + "/" + c.left, "more");
    const std::string folder = stage->directory();
    EXPECT_EQ(deliver(*job), 0u);
    // runJob makes this call after a download and a delivery that both ended with 0; here the test
    // has to make it.
    EXPECT_TRUE(stage->removeDelivered());
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_EQ(ReadFile(filePath(*job)), kContent);
  }
}

TEST_F(DeliveryTest, ConfirmationFollowsTheTemplateAndIsSent) {
  // %X is no macro and must come through unchanged. %A is the action's name in this template, but
  // the confirmation file's path in the answer command.
  WriteFile(*settings.ConfirmTemplate, "File %F from %N for %U (%A) at %D %E %I %X\n");
  auto job = downloaded(PathMode::User, JobAction::Move, ConfirmMode::Yes);
  EXPECT_EQ(deliver(*job), 0u);
  EXPECT_EQ(ReadFile(root() + "/answer.copy"),
            "File a.zip from http://h/pub/a.zip for user1 (Move) at ftp://files.example/in/a.zip "
            "user1@mail.example ftp://files.example/in %X\n");
  // The answer command reads a copy in the run's staging folder, which the
  // user cannot swap for a link to another file.
  Words args = recordedArgs("answer");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "user1@mail.example");
  // rfind with position 0 matches only at the start, so this tests for the prefix.
  EXPECT_EQ(args[1].rfind(home() + "/.staging/", 0), 0u) << args[1];
  EXPECT_FALSE(fs::exists(confirmation()));
}

TEST_F(DeliveryTest, FailedAnswerKeepsTheConfirmationForTheNextOne) {
  WriteFile(*settings.ConfirmTemplate, "Got %F.\n");
  settings.EMailSendAnswer = answerScript(1) + " %E %A";
  auto job = downloaded(PathMode::None, JobAction::None, ConfirmMode::EMail);
  EXPECT_EQ(deliver(*job), 0u);  // the confirmation never changes the result
  EXPECT_EQ(ReadFile(confirmation()), "Got a.zip.\n");
  EXPECT_EQ(logged(1, MessageText(36)), 1u);
  job = downloaded(PathMode::None, JobAction::None, ConfirmMode::EMail);
  EXPECT_EQ(deliver(*job), 0u);
  // The answer command ended with 1 both times, so the first text was kept and the second was
  // appended to it.
  EXPECT_EQ(ReadFile(confirmation()), "Got a.zip.\nGot a.zip.\n");
}

TEST_F(DeliveryTest, MissingOrEmptyTemplateGivesTheDefaultLines) {
  // The failing answer command keeps the confirmation file, so that its lines can be read
  // afterwards.
  settings.EMailSendAnswer = answerScript(1) + " %E %A";
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty template" : "missing template");
    // Without this the second pass would append its lines to those kept from the first.
    fs::remove(confirmation());
    if (empty) WriteFile(*settings.ConfirmTemplate, "");
    auto job = downloaded(PathMode::None, JobAction::None, ConfirmMode::Yes);
    EXPECT_EQ(deliver(*job), 0u);
    std::vector<std::string> lines;
    // The default text is written in the form of log lines, so the log reader can split it; each
    // line carries code 0.
    for (const LoggedLine& line : ReadLogLines(confirmation())) {
      EXPECT_EQ(line.code, 0u);
      lines.push_back(line.text);
    }
    EXPECT_EQ(lines, (Words{"user1", MessageText(11), "http://h/pub/a.zip", "weekly report"}));
  }
  // Both passes log this message once: an empty template is treated like a missing one.
  EXPECT_EQ(logged(0, MessageText(16)), 2u);
}

TEST_F(DeliveryTest, ConfirmationWithoutAnswerTemplateIsReported) {
  settings.EMailSendAnswer.reset();
  auto job = downloaded(PathMode::User, JobAction::Delete, ConfirmMode::Yes);
  // The missing answer template is only logged: the result stays 0, the Delete is still carried
  // out and no confirmation file remains.
  EXPECT_EQ(deliver(*job), 0u);
  EXPECT_EQ(logged(255, MessageText(27)), 1u);
  EXPECT_FALSE(fs::exists(confirmation()));
  EXPECT_FALSE(fs::exists(filePath(*job)));
}

TEST_F(DeliveryTest, ConfirmationTellsWhereTheFileIs) {
  struct Case {
    PathMode path;
    JobAction action;
    std::string where;
  } cases[] = {
      {PathMode::EMail, JobAction::None, std::string(MessageText(3)) + "user1@mail.example"},
      {PathMode::User, JobAction::None, "ftp://files.example/home/user1/a.zip"},
      {PathMode::None, JobAction::Delete, "ftp://files.example/in/a.zip"},
      {PathMode::None, JobAction::MoveDate, "ftp://files.example/in/20010305/a.zip"},
      {PathMode::User, JobAction::MoveDate, "ftp://files.example/home/user1/20010305/a.zip"},
      {PathMode::User, JobAction::Move, "ftp://files.example/in/a.zip"},
  };
  // The backslash must come out as a slash in the expected addresses.
  settings.UserHomeURL = "ftp://files.example\\home";
  for (const Case& c : cases) {
    auto job = makeJob("user1", "http://h/a.zip", "a.zip", c.path);
    job->jobSpec.Action = c.action;
    // The dated folder is passed in, so the expected text does not depend on the clock. Only the
    // MoveDate cases use it; a deleted file is still named at the place it had.
    EXPECT_EQ(ExpandConfirmation("%D", job->jobSpec, settings, "20010305"), c.where)
        << PathModeName(c.path) << " " << JobActionName(c.action);
  }
}

TEST_F(DeliveryTest, ConfirmationMacrosAreReplacedInOnePass) {
  auto job = makeJob("u", "http://h/%U%F", "ab");
  job->jobSpec.EMail.reset();
  // User "u" and File "ab" turn %U%F%U into "uabu", while the %U%F inside the URL is not expanded
  // again. The absent EMail and the absent action give "none" each. In "%%F%" the first % starts
  // no macro and stays, %F becomes "ab", and the final % stays: "%ab%".
  EXPECT_EQ(ExpandConfirmation("%U%F%U %N %E%A|%%F%", job->jobSpec, settings, ""),
            "uabu http://h/%U%F nonenone|%ab%");
}

}  // namespace
