// Intake: which URL schemes a job may fetch and which owners may name which
// user. The owner check through the real daemon, with files of other
// accounts, is in tests/e2e/hostile_submitter_test.cpp.
#include <gtest/gtest.h>

#include "daemon/queue/intake.h"
#include "platform/accounts.h"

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

TEST(IntakeTest, OnlyRootAndTheDaemonMayNameAnotherUser) {
  Settings settings;
  const uint32_t self = DaemonUserId();
  EXPECT_EQ(IntakeFault(JobOf("anyone", "http://h/a"), 0, settings), JobFault::None);
  EXPECT_EQ(IntakeFault(JobOf("anyone", "http://h/a"), self, settings), JobFault::None);
  // uid 1 is "daemon" on this system; a uid without an account matches nobody.
  std::optional<std::string> one = UserNameOf(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(IntakeFault(JobOf(one->c_str(), "http://h/a"), 1, settings), JobFault::None);
  EXPECT_EQ(IntakeFault(JobOf("root", "http://h/a"), 1, settings), JobFault::NotOwner);
  std::string upper = *one;
  upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  EXPECT_EQ(IntakeFault(JobOf(upper.c_str(), "http://h/a"), 1, settings), JobFault::NotOwner);
  EXPECT_EQ(IntakeFault(JobOf("nobody-here", "http://h/a"), 4000000000u, settings), JobFault::NotOwner);
  settings.JobOwner = "any";
  EXPECT_EQ(IntakeFault(JobOf("root", "http://h/a"), 1, settings), JobFault::None);
  // The scheme is checked whoever owns the file.
  EXPECT_EQ(IntakeFault(JobOf("root", "file:///etc/shadow"), 0, settings), JobFault::SchemeRefused);
}

}  // namespace
