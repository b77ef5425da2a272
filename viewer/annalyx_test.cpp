// Runs the built Annalyx on small history files and compares its standard
// output byte for byte with the expected code page 866 text, and its JSON and
// CSV forms and filters with what other programs read from them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "common/history/history_record.h"
#include "viewer/record_filter.h"

namespace {

namespace fs = std::filesystem;

// The expected texts are spelled out here as code page 866 bytes instead of being shared with the
// program, so that a changed byte in the program's texts fails a test.
const std::string kUsage =
    "Use: Annalyx.exe [path\\]fileName.ext\n  fileName.ext - "
    "\xA8\xAC\xEF \xE4\xA0\xA9\xAB\xA0 \xA8\xE1\xE2\xAE\xE0\xA8\xA8, \xE3 \xAC\xA5\xAD\xEF "
    "\xED\xE2\xAE Qarvel.hst\n";
// Ends before the path; a test appends the path, a line feed and, for a missing file, the usage.
const std::string kNotFound = "\x94\xA0\xA9\xAB \xAD\xA5 \xAD\xA0\xA9\xA4\xA5\xAD: ";
const std::string kNotHistory =
    "\x8E\xE8\xA8\xA1\xAA\xA0, \xE3\xAA\xA0\xA7\xA0\xAD\xAD\xEB\xA9 \xE4\xA0\xA9\xAB - \xAD\xA5 "
    "\xEF\xA2\xAB\xEF\xA5\xE2\xE1\xEF \xE4\xA0\xA9\xAB\xAE\xAC \xA8\xE1\xE2\xAE\xE0\xA8\xA8\n";
const std::string kCompleted =
    "\x93\xE1\xAF\xA5\xE8\xAD\xAE\xA5 \xA7\xA0\xA2\xA5\xE0\xE8\xA5\xAD\xA8\xA5\n";
const std::string kDeleted = "\x93\xA4\xA0\xAB\xA5\xAD\xAE\n";
const std::string kUnknown = "\x8D\xA5 \xA8\xA7\xA2\xA5\xE1\xE2\xAD\xAE\n";
// Has no line feed, unlike the status texts above; Block and the offsets in the cut-file test add
// it themselves.
const std::string kSeparator(53, '=');

// What one run left behind. exitCode stays -1 unless the shell that ran the program ended
// normally, so it cannot be mistaken for a real exit code.
struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Binary mode and stream-buffer iterators keep each byte, blanks and line ends included. A file
// that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a new temporary folder and runs the program in it through the shell. The
// captured output goes to the same two files at each run, so a test that runs the program several
// times has to use the returned Result, which holds copies.
class AnnalyxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "annalyx-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer and dir_
    // is set only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string writeFile(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the program reads it. Writing to a name again replaces the old content.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Runs Annalyx with `args` in the time zone `tz`.
  Result annalyx(const std::vector<std::string>& args, const std::string& tz = "UTC") {
    // Single quotes keep blanks, double quotes and high bytes from the shell, so neither an
    // argument nor the folder's path may hold a single quote itself. TZ is set for the child
    // alone; the test process keeps its own zone.
    std::string command = "TZ='" + tz + "' '" ANNALYX_PATH "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    command += " >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    Result run;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
  }

  fs::path dir_;
};

std::string Header() {
  unsigned char bytes[kHistoryHeaderSize];
  EncodeHistoryHeader(bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// strncpy fills the rest of a field with NULs but writes none when the text takes the full width,
// which is a valid form of the field. The times default to 0, shown as kEpoch in UTC.
HistoryRecord Record(const char* user, const char* file, uint16_t status, double totalTime,
                     uint32_t totalLen, int32_t begin = 0, int32_t end = 0) {
  HistoryRecord record;
  std::strncpy(record.User, user, kHistoryUserSize);
  std::strncpy(record.File, file, kHistoryFileSize);
  record.Status = status;
  record.TotalTime = totalTime;
  record.TotalLen = totalLen;
  record.BeginTime = begin;
  record.EndTime = end;
  return record;
}

std::string Bytes(const HistoryRecord& record) {
  unsigned char bytes[kHistoryRecordSize];
  EncodeHistoryRecord(record, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// The expected text of one record. The user and file have to come padded to 20 and 22 characters,
// and the status has to end with its own line feed, as kCompleted, kDeleted and kUnknown do.
std::string Block(const std::string& user, const std::string& begin, const std::string& end,
                  const std::string& total, const std::string& length, const std::string& status,
                  const std::string& file) {
  return "User     : [" + user + "]\nBeginTime: " + begin + "\nEndTime  : " + end +
         "\nTotalTime: " + total + " sec\nTotalLen : " + length + " bytes\nStatus   : " + status +
         "File     : [" + file + "]\n" + kSeparator + "\n";
}

const char kEpoch[] = "01.01.1970 00:00:00";

TEST_F(AnnalyxTest, WithoutArgumentPrintsUsageAndExits255) {
  Result run = annalyx({});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
}

TEST_F(AnnalyxTest, VersionOptionPrintsTheVersionAndExits0) {
  Result run = annalyx({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.starts_with("Annalyx ")) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(AnnalyxTest, HelpOptionExplainsTheFormsAndExits0) {
  Result run = annalyx({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  for (const char* word : {"--json", "--csv", "--user", "--status", "--since", "--until", "CP866"})
    EXPECT_NE(run.out.find(word), std::string::npos) << word << " in\n" << run.out;
}

TEST_F(AnnalyxTest, MissingFileIsNamedBeforeTheUsage) {
  std::string path = (dir_ / "none.hst").string();
  Result run = annalyx({path});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.out, kNotFound + path + "\n" + kUsage);
}

// A folder passes the check for existence, so the usage and code 255 do not apply. Opening it then
// fails, and the classic form prints the error number but still exits with 0.
TEST_F(AnnalyxTest, DirectoryExistsButFailsToOpen) {
  Result run = annalyx({dir_.string()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, dir_.string() + ": 5\n");  // access denied
}

TEST_F(AnnalyxTest, FileOfAnotherKindIsNamedAndNothingElsePrinted) {
  // Only the first four bytes differ from a real header. The complete record behind it must not be
  // printed, since the listing ends at the header.
  std::string path = writeFile("other.hst", "QHSX" + Header().substr(4) + Bytes(Record("u", "f", 1, 0, 0)));
  Result run = annalyx({path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kNotHistory + path + "\n");
}

TEST_F(AnnalyxTest, FilesWithoutRecordsPrintNothing) {
  // No case holds a whole record after a header. The fourth has a wrong beginning, but with 4 + 59
  // = 63 bytes it is one short of a header, so it is never examined and the classic form stays
  // silent. The last one lacks the final byte of its record.
  const std::string cases[] = {"", "QHS", Header().substr(0, 63), "XXXX" + Header().substr(4, 59),
                               Header(), Header() + Bytes(Record("u", "f", 1, 0, 0)).substr(0, 63)};
  for (size_t i = 0; i < std::size(cases); ++i) {
    Result run = annalyx({writeFile("short" + std::to_string(i), cases[i])});
    EXPECT_EQ(run.exitCode, 0) << "case " << i;
    EXPECT_EQ(run.out, "") << "case " << i;
  }
}

TEST_F(AnnalyxTest, OneRecordPrintsSevenLinesAndTheSeparator) {
  // The block is written out in full here, without Block, so that a mistake in that helper cannot
  // hide one in the program. The further arguments show that the classic form looks at the path
  // only.
  std::string path = writeFile("one.hst", Header() + Bytes(Record("u", "f.zip", 1, 42.4, 1000)));
  Result run = annalyx({path, "ignored", "arguments"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            "User     : [u                   ]\n"
            "BeginTime: 01.01.1970 00:00:00\n"
            "EndTime  : 01.01.1970 00:00:00\n"
            "TotalTime: 42 sec\n"
            "TotalLen : 1000 bytes\n"
            "Status   : " + kCompleted +
            "File     : [f.zip                 ]\n"
            "=====================================================\n");
}

TEST_F(AnnalyxTest, StatusOtherThanCompletedOrDeletedIsUnknown) {
  const struct {
    uint16_t status;
    const std::string& line;
  } cases[] = {{0, kUnknown}, {1, kCompleted}, {2, kDeleted}, {3, kUnknown}, {0xFFFF, kUnknown}};
  // All the records go into one file, so the run also checks that they come out in file order.
  std::string file = Header(), expected;
  for (const auto& c : cases) {
    file += Bytes(Record("u", "f", c.status, 0, 0));
    expected += Block("u" + std::string(19, ' '), kEpoch, kEpoch, "0", "0", c.line,
                      "f" + std::string(21, ' '));
  }
  EXPECT_EQ(annalyx({writeFile("status.hst", file)}).out, expected);
}

TEST_F(AnnalyxTest, FullTextFieldsWithoutNulStopAtTheFieldEnd) {
  // Both fields are filled to the last byte, with no NUL. Printing that relied on a terminator
  // would run on into whatever follows the field.
  HistoryRecord record;
  std::memset(record.User, 'U', kHistoryUserSize);
  std::memset(record.File, 'F', kHistoryFileSize);
  record.Status = 2;
  std::string path = writeFile("full.hst", Header() + Bytes(record));
  EXPECT_EQ(annalyx({path}).out, Block(std::string(20, 'U'), kEpoch, kEpoch, "0", "0", kDeleted,
                                       std::string(22, 'F')));
}

TEST_F(AnnalyxTest, TimesAreShownInLocalTime) {
  struct Case {
    int32_t time;
    const char* tz;
    const char* shown;
    const char* epochShown;
  };
  // The limits of int32_t are the earliest and latest times a record can hold. In a POSIX zone
  // text the number counts hours west of UTC, so XYZ-3 lies east: time 0 shows as 03:00:00 there,
  // and as 19:00:00 of the day before under XYZ+5.
  const Case cases[] = {
      {0, "UTC", "01.01.1970 00:00:00", kEpoch},
      {-1, "UTC", "31.12.1969 23:59:59", kEpoch},
      {1700000000, "UTC", "14.11.2023 22:13:20", kEpoch},
      {std::numeric_limits<int32_t>::min(), "UTC", "13.12.1901 20:45:52", kEpoch},
      {std::numeric_limits<int32_t>::max(), "UTC", "19.01.2038 03:14:07", kEpoch},
      // Three hours east of UTC, and five hours west of it.
      {0, "XYZ-3", "01.01.1970 03:00:00", "01.01.1970 03:00:00"},
      {1700000000, "XYZ+5", "14.11.2023 17:13:20", "31.12.1969 19:00:00"},
  };
  const std::string user = "u" + std::string(19, ' '), file = "f" + std::string(21, ' ');
  for (const Case& c : cases) {
    // The second record swaps the two times. The printer keeps its last conversion for the begin
    // and for the end, so a kept text that was not renewed when the value changed would show here.
    std::string path = writeFile("time.hst", Header() + Bytes(Record("u", "f", 1, 0, 0, c.time, 0)) +
                                                 Bytes(Record("u", "f", 1, 0, 0, 0, c.time)));
    EXPECT_EQ(annalyx({path}, c.tz).out,
              Block(user, c.shown, c.epochShown, "0", "0", kCompleted, file) +
                  Block(user, c.epochShown, c.shown, "0", "0", kCompleted, file))
        << c.time << " " << c.tz;
  }
}

TEST_F(AnnalyxTest, TotalTimeIsRoundedLikePrintf) {
  // Ties go to the even number: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2, while -0.4 gives -0. The
  // value just below 0.5 would become 1 if 0.5 were added and the fraction cut. From 2^53 on, and
  // for infinity and NaN, the program leaves its own digit loop for snprintf; 9007199254740993 is
  // stored as 2^53 and so falls just on that side.
  const double values[] = {0.0, 0.5, 1.5, 2.5, 42.4, 42.5, -0.4, -2.5, 0.49999999999999994,
                           4503599627370497.5, 9007199254740993.0, 1e20, -1e300,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  std::string file = Header(), expected;
  for (double value : values) {
    // 4294967295 is the largest length the field holds; a signed conversion would print it as -1.
    file += Bytes(Record("u", "f", 1, value, 4294967295u));
    char total[400];
    // The C library itself supplies the expected text, including its spelling of infinity and NaN.
    // 1e300 needs 301 digits and a sign, which fits in the 400 bytes.
    std::snprintf(total, sizeof total, "%.0f", value);
    expected += Block("u" + std::string(19, ' '), kEpoch, kEpoch, total, "4294967295", kCompleted,
                      "f" + std::string(21, ' '));
  }
  EXPECT_EQ(annalyx({writeFile("totals.hst", file)}).out, expected);
}

TEST_F(AnnalyxTest, FileCutAtAnyByteShowsItsWholeRecordsOnly) {
  const HistoryRecord records[] = {Record("alice", "a.zip", 1, 10, 1, 100, 110),
                                   Record("bob", "b.tar.gz", 2, 20, 2, 200, 220)};
  std::string whole = writeFile("whole.hst", Header() + Bytes(records[0]) + Bytes(records[1]));
  std::string full = annalyx({whole}).out;
  // Where the output of 0, 1 and 2 records ends.
  size_t printed[3] = {0, full.find(kSeparator) + kSeparator.size() + 1, full.size()};
  // The label with its bracket is 12 characters long, so these two checks read the start of each
  // user name. They make sure that the offsets above are right before the loop relies on them.
  ASSERT_EQ(full.substr(0, 12 + 5), "User     : [alice");
  ASSERT_EQ(full.substr(printed[1], 12 + 3), "User     : [bob");

  std::string bytes = ReadAll(whole);
  // Goes from the empty file to the uncut one, so a cut falls on both sides of each boundary as
  // well as on it.
  for (size_t length = 0; length <= bytes.size(); ++length) {
    // The guard is needed because the subtraction is unsigned and would wrap below the header's
    // size. Past it, 127 bytes give (127 - 64) / 64 = 0 records, 128 give 1 and 192 give 2.
    size_t wholeRecords = length < kHistoryHeaderSize ? 0 : (length - kHistoryHeaderSize) / 64;
    Result run = annalyx({writeFile("cut.hst", bytes.substr(0, length))});
    EXPECT_EQ(run.exitCode, 0) << "length " << length;
    EXPECT_EQ(run.out, full.substr(0, printed[wholeRecords])) << "length " << length;
  }
}

// Whether python3's JSON reader takes `text` as one document.
bool ValidJson(const fs::path& dir, const std::string& text) {
  // A reader independent of the program judges the text. It needs python3 on the path; without it
  // the command fails and the answer is false.
  fs::path file = dir / "check.json";
  std::ofstream(file, std::ios::binary) << text;
  std::string command = "python3 -m json.tool '" + file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// "Иван" in code page 866 and in UTF-8.
const char kIvanCp866[] = "\x88\xa2\xa0\xad";
const char kIvanUtf8[] = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";

class AnnalyxExportTest : public AnnalyxTest {
 protected:
  // alice completed a.zip, Иван's "b,\"x\".zip" was deleted, carol's c.zip is
  // of an unknown status and never ran.
  std::string writeHistory() {
    // The end of a.zip is 42 seconds after its begin while its total is 42.5, so the two cannot be
    // confused. Status 7 is neither completed nor deleted, and the zero times of c.zip stand for
    // no time in JSON and CSV.
    return writeFile("h.hst", Header() + Bytes(Record("alice", "a.zip", 1, 42.5, 1000, 1798243100, 1798243142)) +
                                  Bytes(Record(kIvanCp866, "b,\"x\".zip", 2, 3, 0, 1798246800, 1798250400)) +
                                  Bytes(Record("carol", "c.zip", 7, 0, 0, 0, 0)));
  }
};

TEST_F(AnnalyxExportTest, JsonHoldsEveryRecordInUtf8WithIsoTimes) {
  Result run = annalyx({"--json", writeHistory()}, "XYZ-3");  // the local zone does not matter
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // A time of 0 becomes null instead of 1970, 42.5 keeps its fraction while 3 is written without
  // one, and the quotes in the file name are escaped with backslashes.
  EXPECT_EQ(run.out,
            "{\"version\":1,\"records\":[\n"
            R"({"user":"alice","begin":"2026-12-25T23:58:20Z","end":"2026-12-25T23:59:02Z",)"
            R"("total_seconds":42.5,"bytes":1000,"status":"completed","file":"a.zip"},)" "\n"
            R"({"user":")" + std::string(kIvanUtf8) + R"(","begin":"2026-12-26T01:00:00Z",)"
            R"("end":"2026-12-26T02:00:00Z","total_seconds":3,"bytes":0,"status":"deleted",)"
            R"("file":"b,\"x\".zip"},)" "\n"
            R"({"user":"carol","begin":null,"end":null,"total_seconds":0,"bytes":0,)"
            R"("status":"unknown","file":"c.zip"})" "\n]}\n");
  EXPECT_TRUE(ValidJson(dir_, run.out));
}

TEST_F(AnnalyxExportTest, CsvQuotesWhatNeedsItAndEndsLinesWithCrLf) {
  // The option follows the path here and precedes it in the JSON test; both orders have to work.
  Result run = annalyx({writeHistory(), "--csv"});
  EXPECT_EQ(run.exitCode, 0);
  // Only the name with a comma and quotes is quoted, its inner quotes doubled. Times of 0 become
  // empty fields, which keeps seven columns in the row.
  EXPECT_EQ(run.out,
            "user,begin,end,total_seconds,bytes,status,file\r\n"
            "alice,2026-12-25T23:58:20Z,2026-12-25T23:59:02Z,42.5,1000,completed,a.zip\r\n" +
                std::string(kIvanUtf8) +
                ",2026-12-26T01:00:00Z,2026-12-26T02:00:00Z,3,0,deleted,\"b,\"\"x\"\".zip\"\r\n"
                "carol,,,0,0,unknown,c.zip\r\n");
}

TEST_F(AnnalyxExportTest, EmptyHistoryIsAnEmptyDocument) {
  // The two JSON cases take different ways: with a header the opening is written inside the read
  // loop, with an empty file only after it. Both must give the same closed document.
  EXPECT_EQ(annalyx({"--json", writeFile("empty.hst", "")}).out, "{\"version\":1,\"records\":[]}\n");
  EXPECT_EQ(annalyx({"--json", writeFile("header.hst", Header())}).out, "{\"version\":1,\"records\":[]}\n");
  EXPECT_EQ(annalyx({"--csv", writeFile("empty.hst", "")}).out, "user,begin,end,total_seconds,bytes,status,file\r\n");
}

// The files of the records that pass, from the CSV form.
TEST_F(AnnalyxExportTest, FiltersPassTheRecordsTheyName) {
  // Repeating an option widens the choice, different options narrow it, and names are compared
  // with their case. Both time limits look at a record's end and include the limit itself: a.zip
  // ends at 23:59:02, so --since passes it at :02 and not at :03. The end of the second file is
  // 02:00:00Z, which is 05:00:00+03:00, so --until one second earlier leaves it out. An end of 0
  // passes --until but not --since.
  const struct {
    std::vector<std::string> options;
    std::string files;
  } kCases[] = {
      {{}, "a.zip b,\"x\".zip c.zip"},
      {{"--user", "alice"}, "a.zip"},
      {{"--user=carol", "--user", "alice"}, "a.zip c.zip"},
      {{"--user", kIvanUtf8}, "b,\"x\".zip"},
      {{"--user", kIvanCp866}, "b,\"x\".zip"},
      {{"--user", "Alice"}, ""},
      {{"--status", "deleted"}, "b,\"x\".zip"},
      {{"--status", "unknown", "--status=completed"}, "a.zip c.zip"},
      {{"--since", "2026-12-26"}, "b,\"x\".zip"},
      {{"--since", "2026-12-25T23:59:02Z"}, "a.zip b,\"x\".zip"},
      {{"--since", "2026-12-25T23:59:03Z"}, "b,\"x\".zip"},
      {{"--until", "2026-12-25"}, "a.zip c.zip"},  // a date alone reaches to its end
      {{"--until", "2026-12-26T04:59:59+03:00"}, "a.zip c.zip"},
      {{"--until", "2026-12-26T05:00:00+03:00"}, "a.zip b,\"x\".zip c.zip"},
      {{"--since", "@1798243142", "--until", "@1798243142"}, "a.zip"},
      {{"--since", "2026-12-25", "--status", "deleted", "--user", "alice"}, ""},
  };
  const std::string path = writeHistory();
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.options;
    args.push_back("--csv");
    args.push_back(path);
    Result run = annalyx(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string files;
    // Looks for the names as CSV writes them, hence the doubled quotes, and always in this order,
    // which the expected lists follow.
    for (const char* name : {"a.zip", "b,\"\"x\"\".zip", "c.zip"}) {
      if (run.out.find(std::string(name)) == std::string::npos) continue;
      if (!files.empty()) files += " ";
      // Turns the CSV spelling of the second name back into the plain one used in the table.
      files += std::string(name) == "a.zip" || std::string(name) == "c.zip" ? name : "b,\"x\".zip";
    }
    EXPECT_EQ(files, c.files) << testing::PrintToString(c.options);
  }
}

TEST_F(AnnalyxExportTest, FiltersKeepTheBlockFormat) {
  Result run = annalyx({"--status", "completed", writeHistory()});
  EXPECT_EQ(run.exitCode, 0);
  // Without --json or --csv the options only filter: times are local and 42.5 is rounded to 42,
  // unlike in the exported forms.
  EXPECT_EQ(run.out, Block("alice" + std::string(15, ' '), "25.12.2026 23:58:20", "25.12.2026 23:59:02", "42",
                           "1000", kCompleted, "a.zip" + std::string(17, ' ')));
}

TEST_F(AnnalyxExportTest, ProblemsWithOptionsGoToStandardErrorWithTheirExitCodes) {
  const std::string history = writeHistory();
  const std::string other = writeFile("other.hst", "QHSX" + Header().substr(4));
  const std::string missing = (dir_ / "none.hst").string();
  // Wrong options give 2, and a file that is missing, unreadable or no history gives 1. The folder
  // and the header cut to 10 bytes both exit with 0 in the classic form, so these cases show that
  // the options change the outcome.
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } kCases[] = {
      {{"--json"}, 2},
      {{"--json", history, history}, 2},
      {{"--json", "--csv", history}, 2},
      {{"--jsonx", history}, 2},
      {{"--user"}, 2},
      {{"--status", "holded", history}, 2},
      {{"--since", "yesterday", history}, 2},
      {{"--since", "2026-02-30", history}, 2},
      {{"--until", "2026-12-25T24:00", history}, 2},
      {{"--json", missing}, 1},
      {{"--json", other}, 1},
      {{"--csv", writeFile("cut.hst", Header().substr(0, 10))}, 1},
      {{"--json", dir_.string()}, 1},
  };
  for (const auto& c : kCases) {
    Result run = annalyx(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << testing::PrintToString(c.args);
    // Nothing may reach standard output on failure. For a bad header this holds because the
    // listing returns before it writes the opening of the document.
    EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the program's name.
    EXPECT_NE(run.err.rfind("Annalyx: ", 0), std::string::npos) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(annalyx({"--", history}).exitCode, 0);
}

TEST(TimeArgumentTest, FormsOfTheCommandLine) {
  // The parser runs inside this process, unlike the viewer in the tests above, so the zone has to
  // be set here and taken over by tzset before the first call.
  setenv("TZ", "XYZ-3", 1);  // local time is three hours east of UTC
  tzset();
  // Local midnight of the 26th is 21:00 UTC of the 25th, 1798232400; with endOfDay a date alone
  // gains 86399 seconds and gives 1798318799. A text with a clock time ignores endOfDay. nullopt
  // marks a rejected text: 2026 has no 29 February, an hour needs its minutes, an offset its full
  // form, and a date alone takes no zone.
  const struct {
    const char* text;
    bool endOfDay;
    std::optional<int64_t> seconds;
  } kCases[] = {
      {"2026-12-25T23:59:59Z", false, 1798243199},
      {"2026-12-25 23:59:59Z", false, 1798243199},
      {"2026-12-26T02:59:59+03:00", false, 1798243199},
      {"2026-12-25T20:59:59-03:00", false, 1798243199},
      {"2026-12-25T23:59Z", false, 1798243140},
      {"2026-12-26T02:59:59", false, 1798243199},  // local
      {"2026-12-26", false, 1798232400},          // local midnight
      {"2026-12-26", true, 1798318799},
      {"@1798243199", false, 1798243199},
      {"@-5", false, -5},
      {"2026-12-25T23:59:59", true, 1798243199 - 3 * 3600},
      {"", false, std::nullopt},
      {"@", false, std::nullopt},
      {"@12x", false, std::nullopt},
      {"2026-13-01", false, std::nullopt},
      {"2026-02-29", false, std::nullopt},
      {"2026-12-25T23", false, std::nullopt},
      {"2026-12-25T23:59:59+3", false, std::nullopt},
      {"2026-12-25T23:59:59Zjunk", false, std::nullopt},
      {"2026-12-25Z", false, std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseTimeArgument(c.text, c.endOfDay), c.seconds) << c.text;
  // Takes the zone back so that later tests in this process do not inherit it; tzset makes the C
  // library notice the change.
  unsetenv("TZ");
  tzset();
}

}  // namespace
