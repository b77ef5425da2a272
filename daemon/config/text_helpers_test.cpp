/*
 * Checks the text, path, file and time helpers against exact answers, with tables of inputs for
 * the pure functions and real files in a temporary directory for the rest. A table test walks its
 * rows in one body and names the failing row, so a new case usually needs just a new row. Where an
 * error code is checked, it starts at a value other than the expected one, so a helper that does
 * not write it fails. The time stamp tests change the process-wide TZ variable and must set it
 * before formatting.
 */
#include "daemon/config/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "daemon/config/settings.h"
#include "daemon/config/test_support.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

struct CompareCase {
  const char* a;
  const char* b;
  int sign;  // -1, 0 or 1
};

// Upper and lower case are not one fixed distance apart: 0x80 folds with 0xA0 (0x20 away), 0x90
// with 0xE0 (0x50 away) and 0xF0 with 0xF1. "[" and "{" differ by 0x20 just as ASCII letters do,
// so folding by that bit alone would wrongly make them equal. 0xE0 is 224 and sorts after "z"
// (122); read as a signed char it would be -32 and sort before it.
TEST(CompareNoCaseTest, FoldsLatinAndCodePage866Letters) {
  const CompareCase cases[] = {
      {"JobPath", "JOBPATH", 0},
      {"\x8F\x90\x88\x82\x85\x92", "\xAF\xE0\xA8\xA2\xA5\xE2", 0},  // upper and lower Cyrillic word
      {"\x80\x8F", "\xA0\xAF", 0},                                  // first and last of the first run
      {"\x90\x9F", "\xE0\xEF", 0},                                  // first and last of the second run
      {"\xF0", "\xF1", 0},                                          // Yo
      {"\xF4", "\xF5", -1},                                         // Yi is not folded
      {"[", "{", -1},                                               // only letters fold
      {"abc", "ABD", -1},
      {"ab", "a", 1},
      {"", "", 0},
      {"\xE0", "z", 1},  // bytes compare unsigned
  };
  for (const CompareCase& c : cases) {
    int result = CompareNoCase(c.a, c.b);
    // Reduced to its sign, since the table fixes the order of two texts and not how far apart they
    // are.
    int sign = (result > 0) - (result < 0);
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
  // The size of the result counts here: it is the difference of the first unequal bytes after
  // folding, -2. The raw bytes "c" and "E" would give 99 - 69 = 30.
  EXPECT_EQ(CompareNoCase("abc", "abE"), 'c' - 'e');
}

// One text with the lines expected from it. `comments` holds the characters that start a comment;
// an empty string turns comments off, so ";" is then ordinary text.
struct LineCase {
  const char* name;
  // A std::string, so that a row can carry a NUL byte. Such rows give their length, because a bare
  // literal would already end at the NUL.
  std::string text;
  const char* comments;
  std::vector<std::string> lines;
};

// In the first row the leading blanks go, ";" cuts off " c", and the blank before it goes too,
// which leaves "a b". The empty line and the line holding just a comment give nothing, so "d" is
// the second line. Blanks at the end survive only where the text itself ends, by its length or by
// a NUL, and not before a line break or a comment.
TEST(NextLineTest, SplitsLinesSkippingBlanksAndComments) {
  const LineCase cases[] = {
      {"comments and empty lines", "  a b ; c\r\n\r\n;x\nd", ";", {"a b", "d"}},
      {"last line keeps its blanks", "x  ", ";", {"x  "}},
      {"line before a break loses its blanks", "x \t\r\ny", ";", {"x", "y"}},
      {"without comment characters", "a;b \n  c", "", {"a;b", "c"}},
      {"comment line at the end", "k v\n; only a comment", ";", {"k v"}},
      {"only blanks", " \r\n\t\n ", ";", {}},
      {"empty", "", ";", {}},
      {"a NUL ends the text", std::string("a\nb\0c\nd", 7), ";", {"a", "b"}},
      {"a NUL ends the line it is in, blanks kept", std::string("a\nb \0c\nd", 8), ";", {"a", "b "}},
      {"a NUL in a comment ends the text", std::string("a ;x\0\nb", 7), ";", {"a"}},
      {"a NUL among blank lines ends the text", std::string("a\n \0\nb", 6), ";", {"a"}},
      {"comment right after the value", "key value;comment", ";", {"key value"}},
  };
  for (const LineCase& c : cases) {
    // NextLine moves `rest` forward through the row's text, so `rest` is the whole state of the
    // walk. `got` takes copies because `line` is set anew by the next call.
    std::string_view rest = c.text;
    std::string_view line;
    std::vector<std::string> got;
    while (NextLine(rest, line, c.comments)) got.emplace_back(line);
    EXPECT_EQ(got, c.lines) << c.name;
    // Nothing may be left over once NextLine answers false, even where a NUL ended the text early:
    // the "c\nd" behind it is dropped and not kept for another call.
    EXPECT_TRUE(rest.empty()) << c.name;
  }
}

// Words count from 1. "Key" has no second word, while "Key  " has an empty one, so a caller must
// look at the answer and not at the word to tell the two apart.
TEST(NextWordTest, TakesWordNOfALine) {
  struct Case {
    const char* line;
    int n;
    bool found;
    const char* word;
  } cases[] = {
      {"Key value more", 1, true, "Key"},
      {"Key value more", 2, true, "value"},
      {"Key value more", 3, true, "more"},
      {"Key value more", 4, false, ""},
      {"Key", 2, false, ""},
      {"Key  ", 2, true, ""},  // trailing blanks give an empty last word
      {"\tKey \t value", 2, true, "value"},
      {"", 1, false, ""},
  };
  for (const Case& c : cases) {
    std::string_view word;
    EXPECT_EQ(NextWord(c.line, c.n, word), c.found) << c.line << " #" << c.n;
    // Checked for failed calls as well: `word` must be empty when no word was found.
    EXPECT_EQ(word, c.word) << c.line << " #" << c.n;
  }
}

// An absolute name ignores the base, and a leading backslash makes a name absolute too. The
// longest result allowed is kMaxPath characters: "/" and kMaxPath - 3 letters, then "/e", make
// exactly kMaxPath, so "/ee" is one too many and gives no path instead of a shortened one.
TEST(JoinPathTest, TakesRelativeNamesUnderTheBase) {
  struct Case {
    std::optional<std::string> base;
    const char* name;
    std::optional<std::string> full;
  } cases[] = {
      {"/a", "b\\c", "/a/b/c"},
      {"/a/", "b", "/a/b"},
      {"/a/b", "../c/./d", "/a/c/d"},
      {"/a", "/x", "/x"},
      {"/a", "\\x\\y", "/x/y"},
      {std::nullopt, "/x//y", "/x/y"},
      {"", "/q", "/q"},
      {"/" + std::string(kMaxPath - 3, 'd'), "e", "/" + std::string(kMaxPath - 3, 'd') + "/e"},
      {"/" + std::string(kMaxPath - 3, 'd'), "ee", std::nullopt},  // one past the limit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.base, c.name), c.full) << c.base.value_or("(none)") << " + " << c.name;
  }
}

// The last dot counts, and only after the last slash: in "/opt/q.d/QarvelD" the dot belongs to a
// directory, so the extension is appended and "q.d" stays whole.
TEST(ReplaceExtensionTest, ReplacesOnlyTheFileNamesExtension) {
  EXPECT_EQ(ReplaceExtension("/q/a.job", ".double"), "/q/a.double");
  EXPECT_EQ(ReplaceExtension("/q/a.b.c", ".x"), "/q/a.b.x");
  EXPECT_EQ(ReplaceExtension("/opt/q.d/QarvelD", ".cnf"), "/opt/q.d/QarvelD.cnf");
}

TEST(ModulePathTest, NamesFilesBesideTheExecutable) {
  std::string directory = ModuleDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  // The closing slash is part of the answer, so that a file name can be appended directly, as the
  // last check does.
  EXPECT_EQ(directory.back(), '/');
  // Depends on the name of the test executable: building it under another name than
  // config_text_helpers_test makes this fail.
  EXPECT_EQ(ModulePathWithExtension(".cnf"), directory + "config_text_helpers_test.cnf");
}

// Gives each test its own `dir_`, since googletest builds a new fixture object for every test; no
// test sees files made by another.
class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // directory to work in.
    ASSERT_FALSE(dir_.path().empty());
  }

  ConfigTempDir dir_;
};

TEST_F(FileHelpersTest, MakeDirsCreatesEveryMissingLevel) {
  EXPECT_EQ(MakeDirs(dir_ / "a/b/c", true), NO_ERROR);
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  EXPECT_EQ(MakeDirs(dir_ / "a/b/c", true), NO_ERROR) << "an existing directory is no error";
  // With false the last component is a file name and only what comes before it is created. The
  // backslash separates levels just as "/" does.
  EXPECT_EQ(MakeDirs(dir_ / "x\\y/file.log", false), NO_ERROR);
  EXPECT_TRUE(fs::is_directory(dir_ / "x/y"));
  EXPECT_FALSE(fs::exists(dir_ / "x/y/file.log")) << "only the directory of a file is made";
  // The root has no level to create and must still count as success.
  EXPECT_EQ(MakeDirs("/", true), NO_ERROR);
}

// A plain file cannot serve as a directory, whether it is the last level asked for, a level on the
// way, or the parent of a log file. Only failure is fixed here, not which error code comes back.
TEST_F(FileHelpersTest, MakeDirsFailsWhenAFileIsInTheWay) {
  WriteTextFile(dir_ / "plain", "x");
  EXPECT_NE(MakeDirs(dir_ / "plain", true), NO_ERROR);
  EXPECT_NE(MakeDirs(dir_ / "plain/sub", true), NO_ERROR);
  EXPECT_NE(MakeDirs(dir_ / "plain/sub/f.log", false), NO_ERROR);
}

// The line break, the NUL and the 0xFF must come back unchanged: reading stops at none of them and
// converts nothing.
TEST_F(FileHelpersTest, ReadWholeFileGivesEveryByte) {
  std::string bytes("a\r\n\0b\xFF", 6);
  WriteTextFile(dir_ / "f.job", bytes);
  ApiRet rc = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(ReadWholeFile(dir_ / "f.job", rc), bytes);
  EXPECT_EQ(rc, NO_ERROR);
  WriteTextFile(dir_ / "empty.job", "");
  // An empty file gives an empty string, which differs from the std::nullopt of a failed read.
  EXPECT_EQ(ReadWholeFile(dir_ / "empty.job", rc), "");
}

TEST_F(FileHelpersTest, ReadWholeFileAnswersWhyAMissingFileGaveNothing) {
  ApiRet rc = NO_ERROR;
  // The "%d" in the name is plain text and must not be taken as a format directive on the way to
  // the error.
  EXPECT_EQ(ReadWholeFile(dir_ / "gone%d.job", rc), std::nullopt);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(FileHelpersTest, RenameExtensionNeverReplacesAFile) {
  WriteTextFile(dir_ / "a.job", "new");
  ASSERT_EQ(RenameExtension(dir_ / "a.job", ".double"), NO_ERROR);
  EXPECT_EQ(ReadTextFile(dir_ / "a.double"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "a.job"));

  WriteTextFile(dir_ / "a.job", "second");
  // "a.double" still exists from the first rename, so this one must fail and leave both files with
  // their own contents.
  EXPECT_NE(RenameExtension(dir_ / "a.job", ".double"), NO_ERROR);
  EXPECT_EQ(ReadTextFile(dir_ / "a.double"), "new");
  EXPECT_EQ(ReadTextFile(dir_ / "a.job"), "second");
}

// The year comes from local time, as localtime_r gives it; tm_year counts from 1900.
TEST_F(FileHelpersTest, DateDirNameFollowsFormatDirDate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ApiRet rc = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(DateDirName(std::string("%Y"), rc), std::to_string(local.tm_year + 1900));
  EXPECT_EQ(rc, NO_ERROR);
}

// The setting holds no directives, so it would format to itself, 50 characters. The default name
// of eight digits comes back together with the error, so the caller has a usable name and the
// reason.
TEST_F(FileHelpersTest, DateDirNameTooLongFallsBackToTheDefaultAndSaysWhy) {
  ApiRet rc = NO_ERROR;
  std::string name = DateDirName(std::string(50, 'x'), rc);
  EXPECT_EQ(name.size(), 8u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(rc, ERROR_FILENAME_EXCED_RANGE);

  EXPECT_EQ(DateDirName(std::nullopt, rc).size(), 8u) << "without the setting the default format applies";
  // The call also clears the range error that the previous one left in `rc`.
  EXPECT_EQ(rc, NO_ERROR);
}

// The flag picks the last character: a blank when more text follows on the line, a line break when
// not. Text already in the string stays in front.
TEST(AppendTimeStampTest, AppendsDayMonthYearAndTime) {
  setenv("TZ", "UTC0", 1);
  std::string text = "at ";
  AppendTimeStamp(text, 1700000000, true);
  EXPECT_EQ(text, "at 14-11-2023_22:13:20 ");
  text.clear();
  AppendTimeStamp(text, 0, false);
  EXPECT_EQ(text, "01-01-1970_00:00:00\n");
}

// The stamps of a listing keep a few recent times: a time that follows
// another, or comes back after others, must still get its own stamp.
TEST(TimeStampsTest, MatchStrftimeForRepeatedAndChangingTimes) {
  // Beside repeats, the list holds both ends of the 32-bit range and the two seconds around the
  // change to summer time in Berlin on 31 March 2024, where 01:59:59 is followed by 03:00:00. The
  // lowest value is written as a subtraction because 2147483648 does not fit an int.
  const int32_t times[] = {1700000000, 1700000000, 1700000001, 0,          1700000000, -2147483647 - 1,
                           2147483647, 1711846799, 1711846800, 1700000001, 1700000000, 946684800};
  // Lord Howe's offset from UTC is not always a whole number of hours, so minutes cannot simply be
  // carried over from UTC.
  for (const char* zone : {"UTC0", "Europe/Berlin", "Australia/Lord_Howe"}) {
    setenv("TZ", zone, 1);
    // A new object for each zone, because stamps kept from the previous zone would show the wrong
    // local time.
    TimeStamps stamps;
    for (size_t i = 0; i < std::size(times); ++i) {
      // Alternates the ending, so the first two entries ask for the same time once with a blank
      // and once with a line break; a kept stamp must not bring its old ending along.
      const bool keepBlank = i % 2 == 0;
      std::string listed;
      stamps.append(listed, times[i], keepBlank);
      std::time_t t = times[i];
      std::tm local{};
      char expected[64];
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      // The length is 10 for the date, 1 for "_", 8 for the time and 1 for the blank, 20 in all,
      // so index 19 is the ending replaced below.
      ASSERT_EQ(std::strftime(expected, sizeof expected, "%d-%m-%Y_%H:%M:%S ", &local), 20u);
      if (!keepBlank) expected[19] = '\n';
      EXPECT_EQ(listed, std::string(expected, 20)) << zone << " " << times[i];
    }
  }
  // Keeps later tests in this process from running in the last zone of the loop.
  setenv("TZ", "UTC0", 1);
}

// A lone quote is both first and last character but no pair, so it stays. Only one pair goes:
// ""x"" becomes "x" with its inner quotes kept.
TEST(UnquoteTest, RemovesOneMatchingPair) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"%Y %m %d\"", "%Y %m %d"}, {"'x'", "x"},   {"\"\"", ""},   {"\"", "\""},
      {"'", "'"},                   {"\"x'", "\"x'"}, {"x", "x"},   {"\"\"x\"\"", "\"x\""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    Unquote(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(SlashesForwardTest, TurnsEveryBackslash) {
  std::string text = "\\a\\b/c\\";
  SlashesForward(text);
  EXPECT_EQ(text, "/a/b/c/");
}

// Dots are refused only when they are the whole name, "." or "..", so "...x" passes. The Cyrillic
// bytes must pass as well: 0xAF as a signed char is -81, and a signed test for control characters
// would refuse it.
TEST(IsSafePathComponentTest, RefusesWhatCouldLeaveItsDirectory) {
  EXPECT_TRUE(IsSafePathComponent("user1"));
  EXPECT_TRUE(IsSafePathComponent("file.zip"));
  EXPECT_TRUE(IsSafePathComponent("...x"));
  EXPECT_TRUE(IsSafePathComponent("\xAF\xE0"));  // Cyrillic letters
  const std::optional<std::string> bad[] = {
      std::nullopt, "", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", "\x7F", "\x1B[0m",
  };
  for (const std::optional<std::string>& value : bad) {
    EXPECT_FALSE(IsSafePathComponent(value)) << value.value_or("(none)");
  }
}

// Separators and control characters each become "_", so "../../x.dat" turns into the single name
// ".._.._x.dat". An empty text, "." and ".." have no such replacement and give none, and so does a
// text with a NUL.
TEST(SafePathPartTest, MakesOnePartThatStaysInItsDirectoryOrNone) {
  struct Case {
    std::string text;
    std::optional<std::string> part;
  } cases[] = {
      {"file.zip", "file.zip"},
      {"../../x.dat", ".._.._x.dat"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b", "a_b"},
      {"a\nb\x1B[0m\x7F", "a_b_[0m_"},
      {"...", "..."},
      {"\xAF\xE0", "\xAF\xE0"},  // Cyrillic letters in code page 866
      {"-rf", "-rf"},  // a part of a path, never a word of a command line
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafePathPart(c.text), c.part) << c.text;
    // A safe part is one as it stands.
    if (c.part) EXPECT_TRUE(IsSafePathComponent(c.part)) << c.text;
  }
}

// Reads blanks, a sign and digits up to the first other character, then keeps the low 16 bits:
// 70000 - 65536 = 4464, 65536 gives 0 and -1 gives 65535. Without digits the value is 0, so 0 does
// not tell a bad text from a written zero; "0x10" stops at the "x".
TEST(ParseNumber16Test, ReadsASignedNumberInSixteenBits) {
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"30", 30},   {"-1", 65535}, {"  +7x", 7}, {"\t12", 12},   {"abc", 0},      {"", 0},
      {"-", 0},     {"65535", 65535}, {"65536", 0}, {"70000", 4464}, {"1 2", 1}, {"0x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumber16(c.text), c.value) << c.text;
}

}  // namespace
