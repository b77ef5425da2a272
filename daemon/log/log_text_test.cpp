#include "daemon/log/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogTextTest, ControlBytesAreEscapedAndEverythingElseStays) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain /path/a b.job", "plain /path/a b.job"},
      {"a\r\n 01 Jan 00:00:00 [000] forged", "a\\x0d\\x0a 01 Jan 00:00:00 [000] forged"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
      {"\x80\xa0\xef\xff", "\x80\xa0\xef\xff"},  // code page 866 letters
      {"back\\slash %s", "back\\slash %s"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogSafe(c.text), c.shown) << c.text;
}

TEST(LogTextTest, PasswordsOfUrlsAreMasked) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@host/a.zip", "http://user:***@host/a.zip"},
      {"ftp://user:s@cr:et@host:21/a", "ftp://user:***@host:21/a"},
      {"http://user@host/a", "http://user@host/a"},
      {"http://host/a?x=u:p@b", "http://host/a?x=u:p@b"},  // not the user part
      {"http://host:8080/a", "http://host:8080/a"},
      {"get -o f http://a:b@h/x http://c:d@h/y", "get -o f http://a:***@h/x http://c:***@h/y"},
      {"http://u:p\n@h/", "http://u:***@h/"},
      {"no url: at all@", "no url: at all@"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogSafeUrl(c.url), c.shown) << c.url;
}

}  // namespace
