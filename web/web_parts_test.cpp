// QarvelWeb's parts without a server: its configuration, the users file,
// sessions and the limits of failed logins.
#include <gtest/gtest.h>

#include "web/sessions.h"
#include "web/user_book.h"
#include "web/web_settings.h"

namespace {

// Parses with the fixed folder /etc/qarvel, which the default Users path in the tests below is
// built from. The problems are copied out only when the caller passes a pointer, so tests of good
// texts can leave it off.
std::optional<WebSettings> Read(const std::string& text, std::string* problems = nullptr) {
  std::string said;
  std::optional<WebSettings> s = ReadWebSettings(text, "/etc/qarvel", said);
  if (problems) *problems = said;
  return s;
}

TEST(WebSettingsTest, DefaultsAndTheHostNamesAHostHeaderMayGive) {
  std::optional<WebSettings> s = Read("JobPath /var/spool/qarvel/jobs\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ListenHost, "127.0.0.1");
  EXPECT_EQ(s->ListenPort, 8077);
  EXPECT_EQ(s->Users, "/etc/qarvel/QarvelWeb.users");
  EXPECT_EQ(s->SessionIdle, 1800u);
  EXPECT_EQ(s->hostNames(), (std::vector<std::string>{"localhost", "127.0.0.1", "[::1]", "127.0.0.1"}));
  // The brackets are dropped from the stored host, the spaces around list items are trimmed, and
  // AllowedHosts replaces the default names instead of adding to them.
  s = Read("JobPath j\nListen [::1]:9000\nAllowedHosts  dl.example.org , other\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ListenHost, "::1");
  EXPECT_EQ(s->ListenPort, 9000);
  EXPECT_EQ(s->hostNames(), (std::vector<std::string>{"dl.example.org", "other"}));
}

TEST(WebSettingsTest, BadConfigurationsAreRefusedWithTheirProblem) {
  // Each text but the first sets JobPath, so a missing job folder can't be what makes it fail. The
  // problem is matched as a part of the message, not as the whole of it.
  const struct {
    const char* text;
    const char* problem;
  } kCases[] = {
      {"Listen 127.0.0.1:8077\n", "JobPath is not set"},
      {"JobPath j\nListen 127.0.0.1:99999\n", "bad value: Listen"},
      {"JobPath j\nListen [::1\n", "bad value: Listen"},
      {"JobPath j\nBehindProxy maybe\n", "bad value: BehindProxy"},
      {"JobPath j\nSessionIdle 0\n", "bad value: SessionIdle"},
      {"JobPath j\nPassword x\n", "unknown key"},
      {"JobPath j\nTLSCert c.pem\n", "TLSCert and TLSKey go together"},
      {"JobPath j\nListen 0.0.0.0:8077\n", "beyond loopback"},
      {"JobPath j\nListen [::]:8077\n", "beyond loopback"},
  };
  for (const auto& c : kCases) {
    std::string problems;
    EXPECT_FALSE(Read(c.text, &problems)) << c.text;
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.text << problems;
  }
  // The same wide address passes once a proxy or a certificate pair covers it.
  EXPECT_TRUE(Read("JobPath j\nListen 0.0.0.0:8077\nBehindProxy 1\n"));
  EXPECT_TRUE(Read("JobPath j\nListen 0.0.0.0:8077\nTLSCert c\nTLSKey k\n"));
}

TEST(UsersFileTest, UsersTokensAndPasswordsReadBackAsWritten) {
  ASSERT_TRUE(StartCrypto());
  const std::string hash = HashPassword("secret");
  ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_TRUE(PasswordMatches(hash, "secret"));
  EXPECT_FALSE(PasswordMatches(hash, "Secret"));
  EXPECT_FALSE(PasswordMatches("not a hash", "secret"));
  const std::string token = NewToken();
  EXPECT_EQ(token.size(), 3u + 64u);
  EXPECT_NE(NewToken(), token);
  // The fields are name, operator flag, password hash and token hashes. The token itself is not
  // stored, only its hash.
  const std::vector<WebUser> users = {{"alice", false, hash, {TokenHash(token)}}, {"boss", true, hash, {}}};
  const std::vector<WebUser> back = ParseUsers(FormatUsers(users));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "alice");
  EXPECT_FALSE(back[0].isOperator);
  EXPECT_EQ(back[0].tokenHashes, users[0].tokenHashes);
  EXPECT_TRUE(back[1].isOperator);
  // Lines that are no user are passed over.
  EXPECT_TRUE(ParseUsers("alice admin $argon2id$x\nbob user\n; comment\n").empty());
}

TEST(SessionStoreTest, ASessionLivesWhileUsedAndEndsWhenIdleOrEnded) {
  // Sessions here end after 1000 ms without use, and at most two are kept.
  SessionStore sessions(1000, 2);
  const Session a = sessions.create("alice", 0);
  EXPECT_EQ(a.id.size(), 64u);
  EXPECT_NE(a.csrf, a.id);
  EXPECT_TRUE(sessions.find(a.id, 900));
  EXPECT_TRUE(sessions.find(a.id, 1800));  // the request before kept it alive
  // The last use was at 1800, so the session has been idle for 1200 ms, over the limit of 1000.
  EXPECT_FALSE(sessions.find(a.id, 3000));
  const Session b = sessions.create("bob", 3000);
  sessions.end(b.id);
  EXPECT_FALSE(sessions.find(b.id, 3000));
  // Beyond the cap the session idle longest goes.
  const Session c = sessions.create("c", 4000), d = sessions.create("d", 4100), e = sessions.create("e", 4200);
  // c has been idle for only 300 ms, so it is the cap that removed it, when e was created as the
  // third.
  EXPECT_FALSE(sessions.find(c.id, 4300));
  EXPECT_TRUE(sessions.find(d.id, 4300) && sessions.find(e.id, 4300));
}

TEST(LoginLimiterTest, FiveFailuresOfANameOrAnAddressInAMinuteStopItsLogins) {
  LoginLimiter limiter;
  int64_t waited = 0;
  for (int i = 0; i < 5; ++i) {
    // Each failure comes from another address, so only the count for alice reaches five. The fifth
    // attempt is still allowed because four failures are on record when it asks.
    EXPECT_TRUE(limiter.allowed("alice", "10.0.0." + std::to_string(i), 1000));
    const int64_t wait = limiter.failed("alice", "10.0.0." + std::to_string(i), 1000);
    EXPECT_GT(wait, waited);
    waited = wait;
  }
  EXPECT_FALSE(limiter.allowed("alice", "10.0.0.9", 1000));  // the name, from anywhere
  EXPECT_TRUE(limiter.allowed("bob", "10.0.0.9", 1000));
  EXPECT_TRUE(limiter.allowed("alice", "10.0.0.9", 1000 + LoginLimiter::kWindowMs));
  // Here the names differ and the address stays, so only the address reaches five.
  for (int i = 0; i < 5; ++i) limiter.failed("user" + std::to_string(i), "10.0.0.7", 5000);
  EXPECT_FALSE(limiter.allowed("carol", "10.0.0.7", 5000));  // the address, for any name
}

}  // namespace
