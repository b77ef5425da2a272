// Special job files: each URL line becomes a job file from the template, and
// the special file goes only once every job file is on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "daemon/queue/job.h"
#include "daemon/queue/queue_test_support.h"
#include "daemon/queue/url_list.h"

namespace {

// Fixture that hands special files straight to convertSpecialJobFile, without a SpecialJobReader.
// Converting the same path twice is therefore two full attempts, which the retry test relies on.
class SpecialJobTest : public QueueEnvironment {
 protected:
  // The path is fixed, so a test that needs several special files has to name its own.
  std::string special(const std::string& text) {
    const std::string path = dir / "special/list";
    WriteTextFile(path, text);
    return path;
  }
  // The template is written before DefaultJob names it, so the new settings point at a file that
  // exists. Tests that skip this call run with the DefaultJob of the base fixture.
  void useTemplate(const std::string& text) {
    WriteTextFile(dir / "default.job", text);
    changeSettings([this](Settings& s) { s.DefaultJob = dir / "default.job"; });
  }
  // The job files made, in the order of their sequence numbers.
  std::vector<std::string> jobFiles() const {
    std::vector<std::pair<unsigned long, std::string>> found;
    // Splits "user1.5f3a.2.job" into "user1", "5f3a" and "2". The first group may itself contain
    // dots, and files of another shape are passed over.
    static const std::regex kName(R"(^(.+)\.([0-9a-f]+)\.([0-9]+)\.job$)");
    for (const auto& entry : std::filesystem::directory_iterator(dir / "jobs")) {
      std::smatch m;
      // A named string, because the match results point into it and are still read after the
      // match.
      std::string name = entry.path().filename().string();
      if (std::regex_match(name, m, kName)) found.emplace_back(std::stoul(m[3]), name);
    }
    // Pairs compare by number first, so 10 comes after 9, where text order would put it before 2.
    // Equal numbers fall back to the order of the names.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.second);
    return names;
  }
  std::string jobText(const std::string& name) const { return ReadTextFile(dir / ("jobs/" + name)); }
};

TEST_F(SpecialJobTest, EveryLineBecomesAJobFileWithTheTemplatesValues) {
  useTemplate("User user1\nPath User\nAction Delete\nDesc from the list\n");
  // The carriage returns and the leading blanks must not reach the URL, while ";type=i" is part of
  // it and stays.
  const std::string path = special("ftp://host/a.zip\r\nftp://host/b;type=i\r\n  http://host/c\r\n");
  EXPECT_EQ(convertSpecialJobFile(log(), *settings(), path), 0u);
  EXPECT_FALSE(Exists(path));
  auto names = jobFiles();
  ASSERT_EQ(names.size(), 3u);
  const char* urls[] = {"ftp://host/a.zip", "ftp://host/b;type=i", "http://host/c"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::regex_match(names[i], std::regex("user1\\.[0-9a-f]+\\." + std::to_string(i + 1) + "\\.job")))
        << names[i];
    // The template sets neither EMail nor Confirm: the job gets the user as EMail and "none" for
    // Confirm. Its lines end in CR LF although the template's end in a bare LF.
    EXPECT_EQ(jobText(names[i]), std::string("User\tuser1\r\nURL\t") + urls[i] +
                                     "\r\nPath\tUser\r\nEMail\tuser1\r\nConfirm\tnone\r\nAction\tDelete\r\n"
                                     "Desc\tfrom the list\r\n");
  }
}

// A line whose job would be refused writes no job file; the log tells a
// few of them, the file, and how many more there were.
TEST_F(SpecialJobTest, RefusedLinesWriteNoJobFile) {
  std::string text = "http://host/good.zip\n";
  // Each round adds three lines to refuse, 120 in all, between two good ones. The number makes the
  // first line of each round distinct.
  for (int i = 0; i < 40; ++i) text += "file:///etc/passwd" + std::to_string(i) + "\n-K/tmp/x\ngopher://h/x\n";
  text += "ftp://host/also.zip\n";
  const std::string path = special(text);
  // Refused lines do not count as a failure: the result is 0 and the special file goes, so they
  // are not reported again at the next scan.
  EXPECT_EQ(convertSpecialJobFile(log(), *settings(), path), 0u);
  EXPECT_FALSE(Exists(path));
  auto names = jobFiles();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(jobText(names[0]).find("http://host/good.zip"), std::string::npos);
  EXPECT_NE(jobText(names[1]).find("ftp://host/also.zip"), std::string::npos);
  std::vector<std::string> lines;
  for (const LoggedLine& line : logLines()) lines.push_back(line.text);
  // Five refused lines are quoted, then come the path and the summary. The summary counts the
  // rest: 120 - 5 = 115.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], Format(121, "file:///etc/passwd0"));
  EXPECT_EQ(lines[1], Format(121, "-K/tmp/x"));
  EXPECT_EQ(lines[5], path);
  EXPECT_EQ(lines[6], Format(118, 115ul, path.c_str()));
}

TEST_F(SpecialJobTest, BlankLinesUseNoSequenceNumber) {
  useTemplate("User u\n");
  EXPECT_EQ(convertSpecialJobFile(log(), *settings(), special("\r\n   \r\nftp://h/1\r\n\t\r\n\r\nftp://h/2")), 0u);
  auto names = jobFiles();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find(".1.job"), std::string::npos);
  EXPECT_NE(names[1].find(".2.job"), std::string::npos);
}

TEST_F(SpecialJobTest, WithoutTemplateTheUserIsDefault) {
  EXPECT_EQ(convertSpecialJobFile(log(), *settings(), special("ftp://h/f\n")), 0u);
  auto names = jobFiles();
  ASSERT_EQ(names.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests that the file
  // name begins with the default user.
  EXPECT_EQ(names[0].rfind(std::string(MessageText(80)) + ".", 0), 0u);
  // Unlike a job whose user comes from the template, this one has no EMail line at all.
  EXPECT_EQ(jobText(names[0]), std::string("User\t") + MessageText(80) +
                                   "\r\nURL\tftp://h/f\r\nPath\tnone\r\nConfirm\tnone\r\nAction\tnone\r\n");
}

TEST_F(SpecialJobTest, TemplateWithoutUserGivesDefault) {
  useTemplate("EMail someone@example.org\n");
  EXPECT_EQ(convertSpecialJobFile(log(), *settings(), special("ftp://h/f\n")), 0u);
  auto names = jobFiles();
  ASSERT_EQ(names.size(), 1u);
  JobSpec jobSpec = readJob(dir / ("jobs/" + names[0]));
  EXPECT_EQ(jobSpec.User, MessageText(80));
  EXPECT_EQ(jobSpec.EMail, "someone@example.org");
}

TEST_F(SpecialJobTest, FilesConvertedAtOnceGetDifferentNames) {
  useTemplate("User u\n");
  for (int i = 0; i < 3; ++i) {
    const std::string path = dir / ("special/list" + std::to_string(i));
    WriteTextFile(path, "ftp://h/" + std::to_string(i) + "\n");
    // Three lists of one line for the same user are converted back to back; two conversions that
    // chose the same name would leave fewer than three job files.
    EXPECT_EQ(convertSpecialJobFile(log(), *settings(), path), 0u);
  }
  EXPECT_EQ(jobFiles().size(), 3u);
}

TEST_F(SpecialJobTest, UnreadableSpecialFileIsKept) {
  const std::string path = special("ftp://h/f\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Probes by opening the file, since a privileged user such as root can read it even with no
  // permission bits set.
  if (std::ifstream(path).good()) GTEST_SKIP() << "this user reads every file";
  EXPECT_NE(convertSpecialJobFile(log(), *settings(), path), 0u);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(jobFiles().empty());
  EXPECT_FALSE(logLines().empty());
}

TEST_F(SpecialJobTest, SpecialFileIsKeptWhileItsJobFilesCannotBeWritten) {
  useTemplate("User u\n");
  // With no directory to write to, the conversion has to fail and keep its source; removing the
  // list here would lose both URLs.
  std::filesystem::remove_all(dir / "jobs");
  const std::string path = special("ftp://h/1\nftp://h/2\n");
  EXPECT_NE(convertSpecialJobFile(log(), *settings(), path), 0u);
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(logLines().empty());
  // Once the job directory is back, the next scan converts it.
  std::filesystem::create_directory(dir / "jobs");
  EXPECT_EQ(convertSpecialJobFile(log(), *settings(), path), 0u);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(jobFiles().size(), 2u);
}

TEST_F(SpecialJobTest, UnsafeTemplateUserKeepsTheSpecialFileAndWritesNothing) {
  // The user name is the first part of a job file's name, so this one would lead out of the job
  // directory.
  useTemplate("User ../elsewhere\n");
  const std::string path = special("ftp://h/1\n");
  EXPECT_NE(convertSpecialJobFile(log(), *settings(), path), 0u);
  EXPECT_TRUE(Exists(path));
  // Looks at the whole directory rather than through jobFiles(), which would pass over a leftover
  // with another kind of name.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "jobs"));
  EXPECT_EQ(logged(Format(66, "User ../elsewhere")), 1);
  EXPECT_EQ(logged(path), 1);
}

}  // namespace
