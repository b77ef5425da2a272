// The feeder's metrics text as Prometheus reads it.
#include "feeder/feed_metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/test_temp_dir.h"

namespace {

TEST(FeedMetricsTest, PromtoolFindsNothingToSayAndUnknownGaugesAreLeftOut) {
  FeedMetrics metrics;
  metrics.read = 12;
  metrics.dead[static_cast<size_t>(DeadReason::kTooLarge)] = 2;
  // No gauge with an optional value is set yet, so lag must be missing altogether, while a
  // dead-letter reason that has not occurred still shows 0.
  const std::string early = FormatFeedMetrics(metrics, 5000);
  EXPECT_EQ(early.find("qarvelfeed_lag"), std::string::npos) << early;
  EXPECT_NE(early.find("qarvelfeed_dead_letters_total{reason=\"too_large\"} 2\n"), std::string::npos) << early;
  EXPECT_NE(early.find("qarvelfeed_dead_letters_total{reason=\"deliveries\"} 0\n"), std::string::npos) << early;

  metrics.pending = 3;
  metrics.lag = 40;
  metrics.lastReadMs = 1500;
  metrics.feeding = true;
  const std::string text = FormatFeedMetrics(metrics, 4000);
  // std::to_string prints six decimals, "2.500000", so the search is for the leading part without
  // a line end.
  EXPECT_NE(text.find("qarvelfeed_last_read_age_seconds 2.5"), std::string::npos) << text;
  EXPECT_NE(text.find("qarvelfeed_lag 40\n"), std::string::npos) << text;
  // The checks above need no outside tool and have run by now; only the promtool part is skipped.
  if (std::system("test -x /usr/bin/promtool") != 0) GTEST_SKIP() << "promtool (Debian package prometheus) is missing";
  TestTempDir dir;
  const std::string path = dir.path() + "/feed.prom", out = path + ".lint";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // promtool reads it.
  std::ofstream(path) << text;
  // Standard error goes to the same file, so remarks on either stream make the last check fail and
  // are shown.
  const int rc = std::system(("/usr/bin/promtool check metrics < " + path + " > " + out + " 2>&1").c_str());
  std::stringstream remarks;
  remarks << std::ifstream(out).rdbuf();
  EXPECT_EQ(rc, 0) << remarks.str();
  EXPECT_EQ(remarks.str(), "") << "promtool's remarks";
}

}  // namespace
