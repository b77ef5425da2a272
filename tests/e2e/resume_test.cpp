// Downloads that keep what they got: a download held half-way, or lost with
// a daemon killed by SIGKILL, continues from its part with a range request
// through the shipped curl and wget templates; a server that ignores ranges,
// or a file that changed behind its URL, gives the whole new file; an
// operator's hold outlasts a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "common/json/json_document.h"
#include "tests/e2e/e2e_support.h"

namespace {

using e2e::kLongWait;
using e2e::ListDirectory;
using e2e::ReadFile;
using e2e::WaitFor;
using e2e::WriteFile;

constexpr uint64_t kBig = 64ull << 20;
constexpr uint64_t kHalf = kBig / 2;

const std::string kCurl = e2e::kShippedCurl;
const std::string kWget = e2e::kShippedWget;

// Bytes that differ from place to place, so that a part put in the wrong
// place shows; `seed` makes another version of the file.
std::string Body(uint64_t size, uint32_t seed) {
  std::string body(size, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (uint64_t i = 0; i < size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    for (uint64_t b = 0; b < 4 && i + b < size; ++b) body[i + b] = static_cast<char>(x >> (8 * b));
  }
  return body;
}

class ResumeTest : public ::testing::Test {
 protected:
  e2e::Site site;

  void startWith(const std::string& getExec, const std::string& extra = {}) {
    site.configureWith(getExec, extra);
    site.start();
  }
  // The size of the part in the run folder; 0 without one.
  uint64_t partSize(const std::string& file) const {
    for (const std::string& folder : ListDirectory(site.path("incoming/.staging"))) {
      const std::string part = site.path("incoming/.staging/" + folder + "/" + file);
      if (e2e::FileExists(part)) return ReadFile(part).size();
    }
    return 0;
  }
  std::string status(const std::string& id) const {
    const Json listing = ParseJsonText(site.ctl({"list", "--json"}).out);
    if (const Json* jobs = ArrayMember(listing, "jobs"))
      for (const Json& job : *jobs)
        if (TextMember(job, "id") == id) return TextMember(job, "status").value_or("");
    return "";
  }
  // The run folders in the staging folder (the holds file is none).
  std::vector<std::string> runFolders() const {
    std::vector<std::string> folders;
    for (const std::string& name : ListDirectory(site.path("incoming/.staging")))
      if (name != "holds") folders.push_back(name);
    return folders;
  }
  // Serves NAME.dat (`size` bytes), stalling at its half, and queues it; answers
  // once about half has arrived in the run folder (the downloader may keep its
  // last few KiB in a buffer).
  std::string queueStalled(const std::string& name, uint64_t size, HttpServer::FileRule rule = {}) {
    const std::string body = Body(size, 1);
    site.publish(name, body);
    rule.stallAt = size / 2;
    site.server->setFileRule("/" + name + ".dat", rule);
    site.dropJob(name, "alice");
    EXPECT_TRUE(WaitFor([&] { return partSize(name + ".dat") + 65536 >= size / 2; }, kLongWait))
        << partSize(name + ".dat");
    return body;
  }
  // Holds the job; answers the size of the part it kept.
  uint64_t hold(const std::string& name) {
    EXPECT_EQ(site.ctl({"hold", site.url(name)}).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return status(name + ".job") == "holded"; }, kLongWait));
    return partSize(name + ".dat");
  }
  void release(const std::string& name) {
    site.server->letGo("/" + name + ".dat");
    EXPECT_EQ(site.ctl({"release", site.url(name)}).exitCode, 0);
  }
  bool delivered(const std::string& name, const std::string& body) const {
    return WaitFor([&] { return ReadFile(site.path("incoming/" + name + ".dat")).size() == body.size(); }, kLongWait) &&
           ReadFile(site.path("incoming/" + name + ".dat")) == body;
  }
};

class ResumeByTemplate : public ResumeTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ResumeByTemplate, HeldHalfWayAndReleasedFetchesLessThanATenthMore) {
  startWith(GetParam());
  const std::string body = queueStalled("big", kBig);
  const uint64_t part = hold("big");
  EXPECT_GT(part, kHalf - 65536);
  release("big");
  ASSERT_TRUE(delivered("big", body));
  EXPECT_LT(site.server->bytesSent("/big.dat"), kBig + kBig / 10);
  const std::vector<std::string> ranges = site.server->ranges("/big.dat");
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(part) + "-");
  // The job has left: its run folder went with it.
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_TRUE(WaitFor([&] { return runFolders().empty(); }));
  EXPECT_EQ(site.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(ShippedTemplates, ResumeByTemplate, ::testing::Values(kCurl, kWget),
                         [](const auto& info) { return info.index == 0 ? "curl" : "wget"; });

TEST_F(ResumeTest, ADaemonKilledHalfWayContinuesAfterItsRestart) {
  startWith(kCurl);
  const std::string body = queueStalled("big", kBig);
  site.daemon.signal(SIGKILL);
  site.daemon.waitExit();
  const uint64_t part = partSize("big.dat");
  EXPECT_GT(part, kHalf - 65536);
  site.server->letGo("/big.dat");
  site.start();
  ASSERT_TRUE(delivered("big", body));
  EXPECT_LT(site.server->bytesSent("/big.dat"), kBig + kBig / 10);
  EXPECT_EQ(site.server->ranges("/big.dat").back(), "bytes=" + std::to_string(part) + "-");
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(ResumeTest, AStartAfterACrashClearsOnlyTheRunFoldersOfJobsThatAreGone) {
  startWith(kCurl);
  queueStalled("kept", 1 << 20);
  site.daemon.signal(SIGKILL);
  site.daemon.waitExit();
  const uint64_t part = partSize("kept.dat");
  // A run folder whose job file went while the daemon was down.
  const std::string orphan = site.path("incoming/.staging/0123456789ab");
  ::mkdir(orphan.c_str(), 0700);
  WriteFile(orphan + "/job", site.path("jobs/gone.job") + "\nhttp://127.0.0.1/gone.dat\n");
  WriteFile(orphan + "/gone.dat", "half");
  site.server->setFileRule("/kept.dat", {true, 0, 0});  // stalls from the first byte on
  site.start();
  ASSERT_TRUE(WaitFor([&] { return site.server->requests("/kept.dat") == 2u; }, kLongWait));
  EXPECT_FALSE(e2e::FileExists(orphan));
  EXPECT_EQ(partSize("kept.dat"), part);
  EXPECT_EQ(site.server->ranges("/kept.dat").back(), "bytes=" + std::to_string(part) + "-");
  site.server->letGo("/kept.dat");
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(ResumeTest, AServerThatIgnoresRangesGivesTheWholeFile) {
  startWith(kCurl);
  const std::string body = queueStalled("whole", 4 << 20, {false});
  const uint64_t part = hold("whole");
  release("whole");
  ASSERT_TRUE(delivered("whole", body));
  const std::vector<std::string> ranges = site.server->ranges("/whole.dat");
  ASSERT_EQ(ranges.size(), 3u);  // the first run, the refused range, the whole file again
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(part) + "-");
  EXPECT_EQ(ranges[2], "");
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(ResumeTest, AFileChangedBehindItsUrlIsFetchedAgainWhole) {
  startWith(kCurl);
  queueStalled("changed", 4 << 20);
  hold("changed");
  const std::string second = Body(3 << 20, 2);
  site.publish("changed", second);
  release("changed");
  ASSERT_TRUE(delivered("changed", second));
  EXPECT_EQ(site.server->ranges("/changed.dat").back(), "");
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(ResumeTest, AnOperatorsHoldOutlastsARestart) {
  startWith(kCurl, "HoldTime 60\n");
  site.publish("kept", "kept");
  site.server->setFileRule("/kept.dat", {true, 0, 0});
  site.publish("free", "free");
  site.dropJob("kept", "alice");
  ASSERT_TRUE(WaitFor([&] { return site.server->requests("/kept.dat") == 1u; }, kLongWait));
  ASSERT_EQ(site.ctl({"hold", "--id", "kept.job"}).exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return status("kept.job") == "holded"; }, kLongWait));
  EXPECT_EQ(site.stop(), 0);

  site.start();
  site.dropJob("free", "bob");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(site.path("incoming/free.dat")) == "free"; }, kLongWait));
  EXPECT_EQ(status("kept.job"), "holded");
  EXPECT_EQ(site.server->requests("/kept.dat"), 1u);
  // Released, it runs, and its hold is gone for good.
  site.server->letGo("/kept.dat");
  ASSERT_EQ(site.ctl({"release", "--id", "kept.job"}).exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(site.path("incoming/kept.dat")) == "kept"; }, kLongWait));
  EXPECT_EQ(ReadFile(site.path("incoming/.staging/holds")), "");
  EXPECT_EQ(site.stop(), 0);
}

}  // namespace
