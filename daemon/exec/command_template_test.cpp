/*
 * Checks how a template and a job become the words of one command, and which templates are
 * refused. Most cases go through one fixture helper that compares the return code and hands back
 * the words; the settings and the log behind it belong to the fixture. The test of a refused
 * setting goes through the settings key instead, because only that path writes to the log. The
 * macro search needs no job and is tested without the fixture.
 */
#include "daemon/exec/command_template.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/exec/exec_test_support.h"
#include "platform/files.h"

namespace {

using Words = std::vector<std::string>;

class CommandTemplateTest : public ExecTest {
 protected:
  // The output starts with a leftover word, so a refusal that did not clear it, or a success that
  // appended to it, shows in the words handed back.
  Words expand(const std::string& tmpl, const JobSpec& jobSpec, ApiRet expected = NO_ERROR) {
    CommandWords words{"left over"};
    EXPECT_EQ(expandCommandTemplate(tmpl, jobSpec, settings, words), expected) << tmpl;
    return words;
  }
};

TEST_F(CommandTemplateTest, MacrosAreReplacedInsideTheirWords) {
  // The two jobs differ only in their Path: `User` puts %D and %F under the user's home folder,
  // `None` under the common download folder.
  auto user = makeJob("user1", "http://h/a/b.zip", "b.zip", PathMode::User);
  auto common = makeJob("user1", "http://h/a/b.zip", "b.zip", PathMode::None);
  const std::string userDir = home() + "/user1";
  // The cases hold the job by reference, so both jobs must outlive the table.
  struct Case {
    const JobSpec& jobSpec;
    std::string tmpl;
    Words words;
  } cases[] = {
      {user->jobSpec, "wget -o %L -P %D %U",
       {"wget", "-o", userDir + "/log/b.zip.wget.log", "-P", userDir, "http://h/a/b.zip"}},
      {common->jobSpec, "get %F %D", {"get", download() + "/b.zip", download()}},
      {user->jobSpec, "get %F", {"get", userDir + "/b.zip"}},
      {user->jobSpec, "send %A %E %N",
       {"send", userDir + "/b.zip.confirm", "user1@mail.example", "b.zip"}},
      {user->jobSpec, "x %U|%U", {"x", "http://h/a/b.zip|http://h/a/b.zip"}},
      {user->jobSpec, "x %I %X % a% %u %%N", {"x", "%I", "%X", "%", "a%", "%u", "%b.zip"}},
      {user->jobSpec, "  mail\t-s \"File %N arrived\"  %E ",
       {"mail", "-s", "File b.zip arrived", "user1@mail.example"}},
      {user->jobSpec, "x 'a b'\"c d\"e '' \"open %N", {"x", "a bc de", "", "open b.zip"}},
      {user->jobSpec, "", {}},
  };
  // In `%%N` the first `%` is followed by no macro letter and stays, while the second pairs with
  // `N`: `%b.zip`. Quoted and plain sections that touch form one word, so `'a b'"c d"e` gives `a
  // bc de`, and `''` alone gives an empty word rather than none.
  for (const Case& c : cases) EXPECT_EQ(expand(c.tmpl, c.jobSpec), c.words) << c.tmpl;
}

TEST_F(CommandTemplateTest, InsertedValuesAreNeverSearchedAgain) {
  // Both values carry text that looks like a macro: a second pass would put the job directory into
  // the URL, and the URL into the address.
  auto job = makeJob("user1", "http://h/x%D0y%E", "b.zip", PathMode::User);
  job->jobSpec.EMail = "a%Ub@mail.example";
  EXPECT_EQ(expand("get %U %D %E", job->jobSpec),
            (Words{"get", "http://h/x%D0y%E", home() + "/user1", "a%Ub@mail.example"}));
}

TEST_F(CommandTemplateTest, ShellTextInAValueStaysOneArgument) {
  const std::string url = "http://h/a b\"c' d;ls|cat&$(touch x)`id`>out";
  auto job = makeJob("user1", url, "b.zip");
  // The blank and the quotes in the URL arrive after the template was split, so they can neither
  // end the word nor be removed as quotes.
  EXPECT_EQ(expand("get -q %U", job->jobSpec), (Words{"get", "-q", url}));
}

TEST_F(CommandTemplateTest, AbsentUrlOrAddressGivesOneBlank) {
  auto job = makeJob("user1", "http://h/b.zip", "b.zip");
  job->jobSpec.EMail.reset();
  job->jobSpec.URL.reset();
  // The inserted space belongs to its word and separates nothing: `--to=%E` becomes `--to= `, and
  // `%U` alone becomes a word of one space.
  EXPECT_EQ(expand("mail --to=%E %U", job->jobSpec), (Words{"mail", "--to= ", " "}));
}

TEST_F(CommandTemplateTest, PathMacrosOfAJobWithoutFileAreRefused) {
  // A job whose job file had an error line has neither File nor Log.
  auto job = makeJob("user1", "http://h/b.zip", "b.zip");
  job->jobSpec.File.reset();
  job->jobSpec.Log.reset();
  for (const char* tmpl : {"get %F", "get %L", "get %A", "get %N"}) {
    EXPECT_TRUE(expand(tmpl, job->jobSpec, ERROR_INVALID_PARAMETER).empty()) << tmpl;
  }
  // The URL and the job directory are made of neither File nor Log, so the same job still expands
  // these two.
  EXPECT_EQ(expand("get %U %D", job->jobSpec), (Words{"get", "http://h/b.zip", download()}));
}

TEST_F(CommandTemplateTest, UnsafeUserNeverReachesAPath) {
  auto job = makeJob("../etc", "http://h/b.zip", "b.zip", PathMode::User);
  for (const char* tmpl : {"get %F", "get %L", "get %A", "get %D"}) {
    EXPECT_TRUE(expand(tmpl, job->jobSpec, ERROR_INVALID_PARAMETER).empty()) << tmpl;
  }
}

TEST_F(CommandTemplateTest, CommandsLongerThanTheLimitAreRefused) {
  auto job = makeJob("user1", "http://h/b.zip", "b.zip");
  const std::string prefix = "get ";  // the blank counts
  // With the limit of 16000, `get ` takes 4 characters and leaves 15996 for the URL, which is just
  // accepted; one more makes 16001 and is refused.
  job->jobSpec.URL = std::string(kMaxCommand - prefix.size(), 'u');
  EXPECT_EQ(expand("get %U", job->jobSpec).size(), 2u);
  job->jobSpec.URL = std::string(kMaxCommand - prefix.size() + 1, 'u');
  EXPECT_TRUE(expand("get %U", job->jobSpec, ERROR_FILENAME_EXCED_RANGE).empty());
  // One word over the limit on its own.
  job->jobSpec.URL = std::string(kMaxCommand + 1, 'u');
  EXPECT_TRUE(expand("%U", job->jobSpec, ERROR_FILENAME_EXCED_RANGE).empty());
  // Short words that only together pass it.
  job->jobSpec.URL = std::string(kMaxCommand / 3 + 1, 'u');
  // Each word has 16000 / 3 + 1 = 5334 characters, far below the limit, but three of them and two
  // blanks make 16004.
  EXPECT_TRUE(expand("%U %U %U", job->jobSpec, ERROR_FILENAME_EXCED_RANGE).empty());
}

TEST_F(CommandTemplateTest, RefusedSettingTemplateIsReported) {
  auto job = makeJob("user1", std::string(kMaxCommand + 1, 'u'), "b.zip");
  settings.GetExec = "wget %U";
  CommandWords words;
  EXPECT_EQ(expandSettingTemplate(log, SettingKey::GetExec, job->jobSpec, settings, words),
            ERROR_FILENAME_EXCED_RANGE);
  EXPECT_TRUE(words.empty());
  // The report must name both the setting and the job file, and appear once.
  EXPECT_EQ(logged(ERROR_FILENAME_EXCED_RANGE, "GetExec " + std::string(*job->jobSpec.FileJobName)), 1u);

  // A template of blanks has no words. As a setting it is refused and reported, whereas the plain
  // expansion above answers an empty template with no words and no error.
  settings.GetExec = "   ";
  EXPECT_EQ(expandSettingTemplate(log, SettingKey::GetExec, job->jobSpec, settings, words),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(logged(ERROR_INVALID_PARAMETER, "GetExec"), 1u);
}

}  // namespace

namespace {

// Whether a template asks for the URL in a file is found as its expansion
// finds macros: inside quotes too, and not in a `%` that stays as written.
TEST(TemplateUsesMacroTest, FindsTheMacrosTheExpansionReplaces) {
  // Quotes are removed before macros are looked for, so `%"C"` counts as `%C`. Letters match by
  // case, and a blank between `%` and the letter breaks the macro.
  const struct {
    Text tmpl;
    bool uses;
  } cases[] = {
      {std::string("curl -s -f -o %F %U"), false},
      {std::string("curl -o %F --config %C"), true},
      {std::string("wget -O %F -i %W"), true},
      {std::string("curl --config '%C'"), true},
      {std::string("curl %\"C\""), true},
      {std::string("x %c %w 100% C"), false},
      {std::string("x %%C"), true},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TemplateUsesMacro(c.tmpl, "CW"), c.uses) << c.tmpl.value_or("none");
}

}  // namespace
