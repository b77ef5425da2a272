/*
 * Checks the JSON writer, the code page 866 conversion and the time texts, partly against literal
 * results and partly against an independent source: nlohmann-json's own output, the system's iconv
 * and the C library's calendar. Each test builds its own writer, so no state passes from one to
 * the next.
 */
#include "common/json/json_writer.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "common/json/cp866.h"
#include "common/json/iso_time.h"
#include "common/json/json_document.h"

namespace {

TEST(JsonWriterTest, NestedMembersAndElementsGetTheirCommas) {
  JsonWriter json;
  json.beginObject().key("a").number(int64_t{1}).key("b").beginArray();
  // Empty containers matter here: an opening bracket clears the comma flag and a closing one sets
  // it, so `{}` is followed by a comma though nothing was written inside it.
  json.beginObject().endObject().beginArray().endArray().null().boolean(true).endArray();
  json.key("c").string("x").endObject();
  EXPECT_EQ(json.text(), R"({"a":1,"b":[{},[],null,true],"c":"x"})");
}

TEST(JsonWriterTest, StringsEscapeQuotesBackslashesAndEveryControlByte) {
  // The inputs are std::string, not char pointers, so that the case with a NUL inside can give its
  // length of 5 and keep the bytes after the NUL.
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\r\n\t", R"("\r\n\t")"},
      {std::string("\x1b\x01\x1f", 3), R"("\u001b\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"/ and \x7f stay", "\"/ and \x7f stay\""},
  };
  for (const auto& c : kCases) {
    JsonWriter json;
    json.string(c.in);
    EXPECT_EQ(json.text(), c.out) << c.in;
  }
}

// The daemon's streaming writer and the documents of the programs beside it
// escape every text alike.
TEST(JsonWriterTest, TextsAreEscapedByTheRuleOfTheJsonDocuments) {
  std::vector<std::string> texts = {"http://h/a b?c=d&e", "\"quoted\" \\", "\xd0\x98\xd0\xb2",
                                    std::string("\xff\xfe broken", 9), "\x7f"};
  // Every ASCII byte in turn, so that both sides of the limits of the writer's plain-copy shortcut
  // (0x1F and 0x20, 0x7E and 0x7F) are compared with the library's output.
  for (int byte = 0; byte < 0x80; ++byte) texts.push_back("<" + std::string(1, static_cast<char>(byte)) + ">");
  for (const std::string& text : texts) {
    JsonWriter json;
    json.string(text);
    EXPECT_EQ(json.text(), DumpJson(Json(text))) << text;
  }
}

TEST(JsonWriterTest, NumbersAreExactAndNonFiniteOnesAreNull) {
  JsonWriter json;
  // 0.1 must stop at one digit, not run on to 0.10000000000000001; 42 needs two, since one digit
  // gives 4e+01, which reads back as 40.
  json.beginArray().number(42.0).number(0.1).number(-1.5).number(std::nan(""));
  json.number(std::numeric_limits<double>::infinity()).number(uint64_t{18446744073709551615u});
  json.number(int64_t{-9}).endArray();
  EXPECT_EQ(json.text(), "[42,0.1,-1.5,null,null,18446744073709551615,-9]");
}

// Every byte of the upper half as the system's own converter gives it.
TEST(Cp866Test, UpperHalfAgreesWithTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP866 converter on this system";
  // The lower half is compared too. iconv moves the pointers and lowers the counts it is given, so
  // they are set anew for each byte.
  for (int byte = 0; byte < 256; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << byte;
    EXPECT_EQ(Cp866ToUtf8(std::string(1, in[0])), std::string(out, outPtr)) << "byte " << byte;
  }
  iconv_close(cd);
}

TEST(Cp866Test, CyrillicUserBecomesUtf8InJson) {
  JsonWriter json;
  json.cp866("\x88\xa2\xa0\xad");  // "Иван"
  EXPECT_EQ(json.text(), "\"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\"");
}

TEST(IsoTimeTest, SecondsAndMillisecondsInUtc) {
  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoTime(1798243199), "2026-12-25T23:59:59Z");
  EXPECT_EQ(IsoTimeMs(1798243199123), "2026-12-25T23:59:59.123Z");
  EXPECT_EQ(IsoTimeMs(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(IsoTime(int64_t{1} << 60), "1970-01-01T00:00:00Z");  // beyond year 9999
}

// The listing's own calendar against the C library's, over leap days,
// century years, times before 1970 and the ends of the years written.
TEST(IsoTimeTest, WrittenDatesAgreeWithTheCLibrary) {
  // Pairs around the limits: the first second of year 0 and the one before it, the last second of
  // 9999 and the one after it. Then 1900-01-01, both ends of 2000-02-29, 2100-03-01 and the ends
  // of a signed 32-bit time.
  const int64_t kTimes[] = {-62167219200, -62167219201, 253402300799, 253402300800, -2208988800, -1, 0,
                            951782400,    951868799,    4107542400,   1798243199,   2147483647,  -2147483648};
  // The step is 37 days less 24 seconds, so the time of day shifts along with the date. The range
  // runs from 1874 to 2128 and so takes in 1900 and 2100, which are no leap years, and 2000, which
  // is one.
  for (int64_t t = -3000000000; t < 5000000000; t += 86399 * 37 + 13) {
    char ours[kIsoTimeSize];
    const std::string written(ours, WriteIsoTime(ours, t));
    time_t c = static_cast<time_t>(t);
    struct tm utc;
    ASSERT_NE(gmtime_r(&c, &utc), nullptr);
    char theirs[32];
    std::strftime(theirs, sizeof theirs, "%Y-%m-%dT%H:%M:%SZ", &utc);
    ASSERT_EQ(written, theirs) << t;
  }
  for (int64_t t : kTimes) {
    time_t c = static_cast<time_t>(t);
    struct tm utc;
    gmtime_r(&c, &utc);
    char theirs[80];
    // Formatted by hand because strftime's %Y need not pad a year below 1000 to four digits.
    std::snprintf(theirs, sizeof theirs, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    const bool written = utc.tm_year + 1900 >= 0 && utc.tm_year + 1900 <= 9999;
    EXPECT_EQ(IsoTime(t), written ? std::string(theirs) : "1970-01-01T00:00:00Z") << t;
  }
}

}  // namespace
