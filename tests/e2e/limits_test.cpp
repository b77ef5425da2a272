// Limits that one submitter cannot get around, seen from outside: a download
// past its time limit, the free-space floor on a full file system, the share
// of one user, an idle control client; and long signed URLs, log lines that
// cannot be forged and passwords that stay out of the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

std::string Formatted(uint32_t n, unsigned value) {
  char text[512];
  std::snprintf(text, sizeof text, MessageText(n), value);
  return text;
}

class LimitsTest : public ::testing::Test {
 protected:
  void startAnswering() {
    site.start();
    ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  }
  // A hook that counts the queue passes, so that a test can tell that
  // several of them went by.
  std::string countingHook() {
    WriteFile(path("count.rexx"), "call lineout '" + path("passes") + "', 'pass'\ncall lineout '" +
                                      path("passes") + "'\nreturn\n");
    return "HookDir " + site.daemon.dir() + "\nHookOnAfterScanQueue count.rexx\n";
  }
  size_t passes() const { return CountOf(ReadFile(path("passes")), "pass\n"); }
  bool waitPasses(size_t more) const {
    const size_t until = passes() + more;
    return WaitFor([&] { return passes() >= until; }, kLongWait);
  }
  std::string path(const std::string& name) const { return site.path(name); }

  Site site;
};

TEST_F(LimitsTest, DownloadPastItsTimeLimitIsStoppedAndCountsAsFailed) {
  site.configure("TimeLimit 1\nRepeat 1\n");
  site.publishSlow("slow", 300, 100);  // half a minute
  startAnswering();
  site.dropJob("slow", "u");
  ASSERT_TRUE(site.waitStarted("slow"));
  ASSERT_TRUE(site.daemon.waitForLog(Formatted(86, 1)));
  // The run failed: suspended, then held after its one attempt.
  EXPECT_TRUE(site.daemon.waitForLog(MessageText(18)));
  EXPECT_TRUE(WaitFor([&] { return site.ctl({"list"}).out.find("u holded 1 " + site.url("slow")) != std::string::npos; }))
      << site.ctl({"list"}).out;
  EXPECT_TRUE(WaitFor([&] { return site.downloadsAlive() == 0; }));
  EXPECT_EQ(site.fetched("slow"), 0u);
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(LimitsTest, OneUsersEndlessJobsLeaveSlotsToTheOthers) {
  site.configure("LimitUser 1\n", 2);
  for (const char* name : {"hog1", "hog2", "hog3"}) site.publishSlow(name, 600, 100);
  site.publish("bob", "bob's file");
  startAnswering();
  for (const char* name : {"hog1", "hog2", "hog3"}) site.dropJob(name, "hog");
  ASSERT_TRUE(WaitFor([&] { return site.started("hog1") + site.started("hog2") + site.started("hog3") > 0; }));
  // Without the share the second slot would go to the next job of hog.
  site.dropJob("bob", "bob");
  EXPECT_TRUE(site.waitFetched("bob"));
  EXPECT_EQ(site.started("hog1") + site.started("hog2") + site.started("hog3"), 1u);
  EXPECT_EQ(site.ledgerCount("over 3"), 0u);
}

TEST_F(LimitsTest, NoDownloadStartsBelowTheFreeSpaceFloorAndTheyGoOnWhenThereIsRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  SmallDisk disk(path("incoming"), "4m");
  if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
  site.configure("MinFreeSpace 1\n" + countingHook());
  site.publish("a", "a's file");
  disk.fill();
  startAnswering();
  site.dropJob("a", "alice");
  char report[1024];
  std::snprintf(report, sizeof report, MessageText(87), path("incoming").c_str(), 1u);
  ASSERT_TRUE(site.daemon.waitForLog(report));
  ASSERT_TRUE(waitPasses(3));
  EXPECT_EQ(site.started("a"), 0u);
  EXPECT_EQ(CountOf(site.daemon.log(), report), 1u) << "reported once";

  disk.free();
  EXPECT_TRUE(site.waitFetched("a"));
  // The finished download is renamed into place once its downloader has ended.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(path("incoming/a.dat")) == "a's file"; }));
  EXPECT_EQ(CountOf(site.daemon.log(), MessageText(88)), 1u);
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(LimitsTest, SilentControlClientIsLetGo) {
  site.configure("ClientTimeout 1\n");
  startAnswering();
  RawClient idle(site.daemon.socketPath());
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(idle.closedWithoutAnswer(std::chrono::seconds(10)));
  EXPECT_EQ(site.ask(kPing), MessageText(59));
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(LimitsTest, LongSignedUrlIsDownloaded) {
  site.configure();
  site.publish("signed", "signed content");
  std::string url = site.url("signed") + "?X-Signature=";
  for (size_t i = 0; url.size() < 2000; ++i) url += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  startAnswering();
  site.dropJobText("signed.job", "User u\r\nURL " + url + "\r\n");
  EXPECT_TRUE(site.waitFetched("signed"));
  EXPECT_TRUE(WaitFor([&] { return ReadFile(path("incoming/signed.dat")) == "signed content"; }));
  EXPECT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(LoggedEnds(site.daemon.log(), 4, url), 1u) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(LimitsTest, OutsideTextsCannotForgeLogLinesAndPasswordsStayOutOfTheLog) {
  // An unknown configuration key with terminal escapes, a job file whose
  // name holds a whole forged line, and a URL with a password.
  site.configure("Bogus \x1b[31mred\x1b[0m\n");
  site.publish("pw", "with password");
  startAnswering();
  const std::string forged = "\r\n 25 Dec 23:59:59 [000] QarvelD finished.\r\n";
  site.dropJobText("x" + forged + ".job", "URL " + site.url("nouser") + "\r\n");
  std::string url = site.url("pw");
  url.insert(url.find("//") + 2, "user:secret@");
  site.dropJobText("pw.job", "User u\r\nURL " + url + "\r\n");
  ASSERT_TRUE(site.waitFetched("pw"));
  ASSERT_TRUE(site.daemon.waitForLog("x\\x0d\\x0a 25 Dec 23:59:59 [000] QarvelD finished.\\x0d\\x0a.job"));
  EXPECT_EQ(site.stop(), 0);

  const std::string log = site.daemon.log();
  EXPECT_EQ(log.find(forged), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_NE(log.find("Bogus \\x1b[31mred\\x1b[0m"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  std::string masked = url;
  masked.replace(masked.find("secret"), 6, "***");
  EXPECT_EQ(LoggedEnds(log, 4, masked), 1u) << log;
  // Every line begins with its own stamp (the forged one stays inside the
  // line of the file name).
  for (size_t at = 0; at < log.size(); at = log.find("\r\n", at) + 2) {
    EXPECT_TRUE(StampAt(log, at) || log.compare(at, 2, "\r\n") == 0) << log.substr(at, 80);
  }
}

}  // namespace
