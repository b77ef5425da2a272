// JSON written and read back, and code page 866 as UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include "common/json/code_page_866.h"
#include "common/json/json_reader.h"
#include "common/json/json_writer.h"

namespace {

TEST(JsonWriterTest, StringsAreEscapedIntoValidJsonWithoutControlBytes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nfeed\ttab\rcr", "\"line\\nfeed\\ttab\\rcr\""},
      {std::string("esc\x1b nul") + '\0' + "x\x7f", "\"esc\\u001b nul\\u0000x\\u007f\""},
      {"\xD0\xB0\xE2\x96\x91", "\"\xD0\xB0\xE2\x96\x91\""},   // Cyrillic a, a box shade
      {"\xA0\xFF x", "\"\\ufffd\\ufffd x\""},                 // code page 866 bytes, not UTF-8
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                     // an overlong slash
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},         // a surrogate
      {"cut \xE2\x96", "\"cut \\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;
}

TEST(JsonWriterTest, CommasAndNestingComeOutRightAndReadBack) {
  JsonWriter w;
  w.beginObject().key("version").number(1).key("jobs").beginArray();
  // An optional without a value is written as null, not left out.
  w.beginObject().key("id").string("a.job").key("pid").number(std::optional<uint32_t>()).key("big");
  w.number(uint64_t{18446744073709551615u}).endObject();
  w.beginObject().key("ok").boolean(true).key("neg").number(-5).endObject();
  w.endArray().key("empty").beginArray().endArray().endObject();
  // The exact text is compared, so a missing or extra comma or any blank fails, even one that a
  // reader would accept.
  EXPECT_EQ(w.text(),
            "{\"version\":1,\"jobs\":[{\"id\":\"a.job\",\"pid\":null,\"big\":18446744073709551615},"
            "{\"ok\":true,\"neg\":-5}],\"empty\":[]}");
  std::optional<JsonValue> doc = ParseJson(w.text());
  ASSERT_TRUE(doc);
  const JsonValue* jobs = doc->find("jobs");
  ASSERT_NE(jobs, nullptr);
  ASSERT_EQ(jobs->items.size(), 2u);
  EXPECT_TRUE(jobs->items[0].find("pid")->isNull());
  // Small enough for integer(); the big number is beyond its range and is compared as written.
  EXPECT_EQ(jobs->items[1].find("neg")->integer(), -5);
  EXPECT_EQ(jobs->items[0].find("big")->text, "18446744073709551615");
}

TEST(JsonReaderTest, EscapesReadBackAndMalformedTextIsRefused) {
  // Covers a control character, a two-byte letter, a surrogate pair and an escaped slash in one
  // string.
  std::optional<JsonValue> doc = ParseJson(" [\"a\\u001b\\u0430\\ud83d\\ude00\\/\", -1.5e3, false] ");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->items[0].text, "a\x1b\xD0\xB0\xF0\x9F\x98\x80/");
  EXPECT_EQ(doc->items[1].text, "-1.5e3");
  EXPECT_FALSE(doc->items[1].integer());
  const char* bad[] = {"", "{", "[1,]", "{\"a\" 1}", "\"tab\there\"", "[1] x", "\"\\ud800\"",
                       "\"\\x\"", "01x", "-", "tru"};
  for (const char* text : bad) EXPECT_FALSE(ParseJson(text)) << text;
  // Every bracket is closed, so the nesting alone is the reason for the refusal.
  EXPECT_FALSE(ParseJson(std::string(100, '[') + std::string(100, ']')));  // too deep
}

TEST(IsoTimeTest, SecondsAndMillisecondsInUtc) {
  EXPECT_EQ(IsoUtcTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(IsoUtcTime(1798243199), "2026-12-25T23:59:59Z");
  EXPECT_EQ(IsoUtcTimeMs(1798243199123), "2026-12-25T23:59:59.123Z");
  // One millisecond before 1970 lies in second -1, at .999; rounding toward zero would put it in
  // second 0.
  EXPECT_EQ(IsoUtcTimeMs(-1), "1969-12-31T23:59:59.999Z");
}

// iconv serves as the independent reference, so the whole table is checked without a second copy
// of it here.
TEST(CodePage866Test, EveryByteBecomesWhatIconvMakesOfIt) {
  std::string all;
  // Starts at 1, so the NUL byte is not covered.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  iconv_t cd = iconv_open("UTF-8", "CP866");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // No UTF-8 character is longer than four bytes, so iconv cannot run out of room.
  std::string expected(all.size() * 4, '\0');
  char* in = all.data();
  size_t inLeft = all.size();
  char* out = expected.data();
  size_t outLeft = expected.size();
  ASSERT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  // outLeft is the room iconv did not use; the rest is the converted text.
  expected.resize(expected.size() - outLeft);
  EXPECT_EQ(Cp866ToUtf8(all), expected);
}

}  // namespace
