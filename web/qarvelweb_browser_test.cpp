// QarvelWeb's page in a real headless Chromium against a real daemon and a
// local download: web/browser_test.py drives it, its screenshots go to the
// build folder. Skipped where Chromium, its driver or Selenium is missing.
#include <gtest/gtest.h>

#include "client/qarvelctl_runner.h"
#include "tests/support/web_site.h"

namespace {

using qarvel_test::WebSite;

TEST(WebBrowserTest, LogInAddWatchHoldReleaseAndFindTheJobInTheHistory) {
  WebSite web;
  web.configure();
  web.addUser("nobody", "page-password");
  web.start();
  ASSERT_NE(web.port, 0);
  web.site.publishSlow("page", 100, 50);
  const std::string command = "/usr/bin/python3 " + ShellQuoted(BROWSER_TEST_SCRIPT) + " " +
                              ShellQuoted("http://127.0.0.1:" + std::to_string(web.port)) + " nobody page-password " +
                              ShellQuoted(web.site.url("page")) + " " + ShellQuoted(SCREENSHOT_DIR) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int status = ::pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77) GTEST_SKIP() << output;
  EXPECT_EQ(code, 0) << output;
}

}  // namespace
