// The real daemon running real downloaders against a local HTTP server, the
// way an operator sets it up: a configuration, job files dropped into JobPath.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/history/history_record.h"
#include "daemon/messages/message_catalog.h"
#include "tests/support/daemon_fixture.h"
#include "tests/support/http_server.h"

namespace {

using qarvel_test::DaemonProcess;
using qarvel_test::FileExists;
using qarvel_test::ReadFile;
using qarvel_test::WriteFile;

// Served by the HTTP server and compared with the delivered file, so a truncated or altered
// download shows.
const std::string kBody(20000, 'd');

class DaemonRunsTest : public ::testing::Test {
 protected:
  // The file is written into the directory the server is given, which is how `/www-a.zip` comes to
  // be served. The slow answer is for the stop test, which needs a download still running when the
  // signal arrives.
  void SetUp() override {
    WriteFile(daemon.path("www-a.zip"), kBody);
    server = std::make_unique<HttpServer>(daemon.dir());
    ASSERT_TRUE(server->start());
    server->addSlow("/endless.zip", std::string(100000, 'e'), 1, 500);
  }

  // The relative names lie in the fixture's directory, where the tests look for them. Call it
  // before the daemon is started; a second call replaces the downloader for the next start.
  void configure(const std::string& getExec) {
    daemon.writeConfig("JobPath jobs\nDownload incoming\nUserHome home\nGetExec " + getExec +
                       "\nInterval 1\nLocalInterval 1\nBinLog history.bin\n");
  }
  // The text is written under a `.tmp` name and renamed within the same folder, so the daemon can
  // never pick up a half-written `.job` file.
  void dropJob(const std::string& name, const std::string& text) {
    WriteFile(daemon.path("jobs/" + name + ".tmp"), text);
    ASSERT_EQ(::rename(daemon.path("jobs/" + name + ".tmp").c_str(),
                       daemon.path("jobs/" + name + ".job").c_str()),
              0);
  }

  // Declared before the server and so destroyed after it, since the server works in this object's
  // directory.
  DaemonProcess daemon{QARVEL_DAEMON_BINARY};
  std::unique_ptr<HttpServer> server;
};

// Runs the daemon twice in one directory, first with curl and then with wget, so that the history
// file must carry on from one run to the next.
TEST_F(DaemonRunsTest, DroppedJobsAreFetchedByCurlAndWget) {
  configure("curl -s -f -o %F %U");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(MessageText(1)));
  dropJob("curl", "User\tuser1\r\nURL\t" + server->url("/www-a.zip") + "\r\nPath\tUser\r\n");
  // The delivered file is read right after this message without another wait, so it must be in its
  // final place by then. The job file may go a little later and is waited for.
  ASSERT_TRUE(daemon.waitForLog(MessageText(4), std::chrono::seconds(30)));
  EXPECT_EQ(ReadFile(daemon.path("home/user1/www-a.zip")), kBody);
  EXPECT_TRUE(qarvel_test::WaitFor([&] { return !FileExists(daemon.path("jobs/curl.job")); }));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);

  configure("wget -q -o %L -O %F %U");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(MessageText(1)));
  // Without a Path line the file goes to the common download folder, yet the downloader's log
  // still belongs in the user's own folder.
  dropJob("wget", "User\tuser2\r\nURL\t" + server->url("/www-a.zip") + "\r\nAction\tDelete\r\n");
  ASSERT_TRUE(qarvel_test::WaitFor(
      [&] { return !FileExists(daemon.path("jobs/wget.job")); }, std::chrono::seconds(30)));
  EXPECT_TRUE(FileExists(daemon.path("home/user2/log/www-a.zip.wget.log")));
  EXPECT_FALSE(FileExists(daemon.path("incoming/www-a.zip")));  // delivered, then deleted
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);

#if QARVEL_BINLOG
  std::string history = ReadFile(daemon.path("history.bin"));
  // One header and one record for each job: the second run appended to the file and wrote no new
  // header.
  ASSERT_EQ(history.size(), kHistoryHeaderSize + 2 * kHistoryRecordSize);
  auto record = [&](size_t n) {
    return DecodeHistoryRecord(reinterpret_cast<const unsigned char*>(history.data()) +
                               kHistoryHeaderSize + n * kHistoryRecordSize);
  };
  // The first record holds the 20000 bytes fetched by curl; the delivery sets the length to 0 once
  // the Delete action has removed the file.
  EXPECT_EQ(record(0).TotalLen, kBody.size());
  EXPECT_EQ(record(1).TotalLen, 0u);  // deleted by its action
  EXPECT_EQ(record(1).Status, kHistoryCompleted);
#endif
}

TEST_F(DaemonRunsTest, DownloaderLogReachesTheUsersFolderFromAnotherFileSystem) {
  // Download on a file system of its own: the run folder lies beside it, the
  // user's log folder on another one, where no rename reaches.
  ::mkdir(daemon.path("incoming").c_str(), 0755);
  // The user is checked first, so without root no mount is even tried.
  if (::geteuid() != 0 || ::mount("tmpfs", daemon.path("incoming").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a file system needs root: skipped";
  configure("wget -q -o %L -O %F %U");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(MessageText(1)));
  dropJob("wget", "User\tuser3\r\nURL\t" + server->url("/www-a.zip") + "\r\n");
  // The outcome is kept and asserted only after the unmount, because a failed ASSERT returns at
  // once and would leave the file system mounted.
  const bool done = qarvel_test::WaitFor([&] { return !FileExists(daemon.path("jobs/wget.job")); },
                                         std::chrono::seconds(30));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  const bool placed = FileExists(daemon.path("home/user3/log/www-a.zip.wget.log"));
  // Read before the unmount, since the delivered file lies on the mounted file system and is gone
  // with it.
  const std::string delivered = ReadFile(daemon.path("incoming/www-a.zip"));
  ::umount2(daemon.path("incoming").c_str(), MNT_DETACH);
  ASSERT_TRUE(done);
  EXPECT_TRUE(placed) << daemon.log();
  EXPECT_EQ(delivered, kBody);
}

TEST_F(DaemonRunsTest, StopDuringADownloadKillsItAndKeepsTheJob) {
  configure("curl -s -f -o %F %U");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(MessageText(1)));
  dropJob("slow", "User\tuser1\r\nURL\t" + server->url("/endless.zip") + "\r\n");
  // A request seen by the server proves that the downloader is running, so the signal hits a
  // download and not an idle daemon.
  ASSERT_TRUE(qarvel_test::WaitFor([&] { return server->requests("/endless.zip") > 0; },
                                   std::chrono::seconds(30)));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  // An interrupted download counts as neither done nor failed for good: the job file stays, the
  // message awaited after a finished download is absent, and the daemon still exits with 0.
  EXPECT_TRUE(FileExists(daemon.path("jobs/slow.job")));
  EXPECT_EQ(daemon.log().find(MessageText(4)), std::string::npos);
  EXPECT_NE(daemon.log().find(MessageText(2)), std::string::npos);
}

// A helper that left its download's process group (its own session) and
// ends after the run, when no pass comes for a minute, is reaped when it
// ends rather than left a zombie until the next pass.
TEST_F(DaemonRunsTest, AHelperThatLeftTheRunIsReapedWhenItEnds) {
  const std::string strayFile = daemon.path("stray");
  // The word after the `sh -c` text becomes `$0` there, so the inner shell writes its process
  // number to the stray file, by rename so that it is never seen half written. `exec` keeps that
  // number for `sleep`. The `&` lets the script write its download and end while the helper lives
  // on.
  WriteFile(daemon.path("get-helper"),
            "#!/bin/sh\n"
            "setsid sh -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 1' '" + strayFile + "' &\n"
            "echo fetched > \"$1\"\n");
  ASSERT_EQ(::chmod(daemon.path("get-helper").c_str(), 0755), 0);
  // Passes are 60 seconds apart, well beyond the 10 seconds allowed for the reaping below, so a
  // regular pass cannot be what reaps the helper.
  daemon.writeConfig("JobPath jobs\nDownload incoming\nGetExec " + daemon.path("get-helper") +
                     " %F\nInterval 60\nLocalInterval 60\nStartOnFree 1\nWatchJobPath 1\n");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(MessageText(1)));
  // The URL is never fetched: the template hands the script only %F.
  dropJob("helper", "User\tuser1\r\nURL\thttp://127.0.0.1:9/helper.zip\r\n");
  ASSERT_TRUE(qarvel_test::WaitFor([&] { return !FileExists(daemon.path("jobs/helper.job")); })) << daemon.log();
  ASSERT_TRUE(qarvel_test::WaitFor([&] { return FileExists(strayFile); }));
  std::string stray = ReadFile(strayFile);
  stray = stray.substr(0, stray.find('\n'));
  ASSERT_FALSE(stray.empty());
  // A zombie keeps its `/proc` entry until it is reaped, so the entry's disappearance shows more
  // than that `sleep` has ended.
  EXPECT_TRUE(qarvel_test::WaitFor([&] { return !FileExists("/proc/" + stray); }, std::chrono::seconds(10)))
      << "the helper stayed a zombie";
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
}

}  // namespace
