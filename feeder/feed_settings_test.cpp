// The feeder's configuration file: values, defaults and what is refused.
#include "feeder/feed_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(FeedSettingsTest, ReadsEveryKeyAndKeepsTheDefaultsOfTheOthers) {
  std::string problems;
  // The text also tries the line syntax: a comment line, a leading blank, the key "server" in
  // lower case and a comment after a value, which must not end up in JobPath.
  auto s = ReadFeedSettings("; a feeder\n server redis.example.org:6380\nJobPath /q/jobs ; the daemon's\n"
                            "Consumer host1\nQueueLimit 40\nClaimIdle 2000\nSchemes https,*\n",
                            "/etc/qarvel", problems);
  ASSERT_TRUE(s) << problems;
  EXPECT_EQ(s->ServerHost, "redis.example.org");
  EXPECT_EQ(s->ServerPort, 6380);
  EXPECT_EQ(s->JobPath, "/q/jobs");
  EXPECT_EQ(s->Consumer, "host1");
  // Consumer is set and Host is not, so Host must be filled on its own; its value depends on the
  // machine and is only checked for not being empty.
  EXPECT_FALSE(s->Host.empty());  // the host name
  EXPECT_EQ(s->QueueLimit, 40u);
  EXPECT_EQ(s->ClaimIdle, 2000u);
  EXPECT_EQ(s->Schemes, "https,*");
  EXPECT_EQ(s->Stream, "qarvel:requests");
  EXPECT_EQ(s->StateDir, "/etc/qarvel");
  EXPECT_FALSE(s->EventLog);
  // What a site that trusts the feeder adds, and what it is without them.
  EXPECT_FALSE(s->Password);
  EXPECT_FALSE(s->AllowVolatile);
  EXPECT_EQ(s->MaxDeliveries, 5u);
  EXPECT_EQ(s->AckOn, FeedSettings::Ack::kIntake);
  EXPECT_EQ(s->DoneTTL, 7u * 24 * 3600);
  EXPECT_EQ(s->MaxLenResults, 0u);
  EXPECT_FALSE(s->TrimRequests);
  // The password contains a blank, so the value must run to the end of the line and not stop at
  // the first word. "Finish" shows that the case of AckOn's words does not matter.
  auto more = ReadFeedSettings("JobPath /q\nPassword pass word\nUser feeder\nAllowVolatile 1\nMaxDeliveries 2\n"
                               "AckOn Finish\nDoneTTL 60\nMaxLenResults 1000\nMaxLenDeadLetters 100\n"
                               "TrimRequests 1\nMetricsFile /var/lib/qarvel/feed.prom\n",
                               "/", problems);
  ASSERT_TRUE(more) << problems;
  EXPECT_EQ(more->Password, "pass word");
  EXPECT_EQ(more->User, "feeder");
  EXPECT_TRUE(more->AllowVolatile);
  EXPECT_EQ(more->MaxDeliveries, 2u);
  EXPECT_EQ(more->AckOn, FeedSettings::Ack::kFinish);
  EXPECT_EQ(more->DoneTTL, 60u);
  EXPECT_EQ(more->MaxLenResults, 1000u);
  EXPECT_EQ(more->MaxLenDeadLetters, 100u);
  EXPECT_TRUE(more->TrimRequests);
  EXPECT_EQ(more->MetricsFile, "/var/lib/qarvel/feed.prom");
}

TEST(FeedSettingsTest, RefusesWhatItCannotUseAndSaysEachProblem) {
  // Each line has one fault: a port outside 1 to 65535, no host before the colon, a number that is
  // zero or no number, an unknown key, a key without a value, or a word that is not among the
  // choices.
  const char* bad[] = {"Server host:0\n", "Server host:70000\n", "Server :6379\n", "QueueLimit 0\n",
                       "QueueLimit ten\n", "Colour red\n", "Batch\n", "AckOn never\n",
                       "AllowVolatile yes\n", "MaxDeliveries 0\n", "DoneTTL 0\n"};
  for (const char* line : bad) {
    // A fresh string for each line, so that a message from an earlier one cannot satisfy the
    // search below.
    std::string problems;
    EXPECT_FALSE(ReadFeedSettings(std::string("JobPath /q\n") + line, "/", problems)) << line;
    // The first four characters, such as "Serv" or "Queu", are enough to show that the message
    // names the key concerned.
    EXPECT_NE(problems.find(std::string(line).substr(0, 4)), std::string::npos) << problems;
  }
  std::string problems;
  EXPECT_FALSE(ReadFeedSettings("JobPath /q\nPasword s3cret\n", "/", problems));
  // The whole text is compared, which also proves that the value after a misspelt key is not
  // repeated in the message.
  EXPECT_EQ(problems, "unknown key: Pasword\n");
  problems.clear();
  // The one line is valid by itself, so the refusal comes from the missing JobPath alone.
  EXPECT_FALSE(ReadFeedSettings("Server 127.0.0.1\n", "/", problems));
  EXPECT_NE(problems.find("JobPath"), std::string::npos);
}

}  // namespace
