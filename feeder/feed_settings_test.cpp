// The feeder's configuration file: values, defaults and what is refused.
#include "feeder/feed_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(FeedSettingsTest, ReadsEveryKeyAndKeepsTheDefaultsOfTheOthers) {
  std::string problems;
  // The text mixes a comment line, a leading blank, a key in lower case and a comment after a
  // value, none of which may disturb the values read.
  auto s = ReadFeedSettings("; a feeder\n server redis.example.org:6380\nJobPath /q/jobs ; the daemon's\n"
                            "Consumer host1\nQueueLimit 40\nClaimIdle 2000\nSchemes https,*\n",
                            "/etc/qarvel", problems);
  ASSERT_TRUE(s) << problems;
  EXPECT_EQ(s->ServerHost, "redis.example.org");
  EXPECT_EQ(s->ServerPort, 6380);
  EXPECT_EQ(s->JobPath, "/q/jobs");
  EXPECT_EQ(s->Consumer, "host1");
  EXPECT_FALSE(s->Host.empty());  // the host name
  EXPECT_EQ(s->QueueLimit, 40u);
  EXPECT_EQ(s->ClaimIdle, 2000u);
  EXPECT_EQ(s->Schemes, "https,*");
  EXPECT_EQ(s->Stream, "qarvel:requests");
  EXPECT_EQ(s->StateDir, "/etc/qarvel");
  EXPECT_FALSE(s->EventLog);
}

TEST(FeedSettingsTest, RefusesWhatItCannotUseAndSaysEachProblem) {
  // Covers ports outside 1 to 65535, an empty host, a number below its minimum, a word for a
  // number, an unknown key and a key without a value.
  const char* bad[] = {"Server host:0\n", "Server host:70000\n", "Server :6379\n", "QueueLimit 0\n",
                       "QueueLimit ten\n", "Colour red\n", "Batch\n"};
  for (const char* line : bad) {
    std::string problems;
    // The valid JobPath line ahead leaves the bad line as the only reason for refusal.
    EXPECT_FALSE(ReadFeedSettings(std::string("JobPath /q\n") + line, "/", problems)) << line;
    // A problem repeats its line, so the first four characters, such as "Colo", must appear in it.
    EXPECT_NE(problems.find(std::string(line).substr(0, 4)), std::string::npos) << problems;
  }
  std::string problems;
  EXPECT_FALSE(ReadFeedSettings("Server 127.0.0.1\n", "/", problems));
  EXPECT_NE(problems.find("JobPath"), std::string::npos);
}

}  // namespace
