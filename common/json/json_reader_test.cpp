// JSON read back: what the writer makes, escapes, and text that is no JSON.
#include <gtest/gtest.h>

#include "common/json/json_reader.h"
#include "common/json/json_writer.h"

namespace {

// Writer and reader are tested against each other, so the tree must match what was put in, not a
// fixed text.
TEST(JsonReaderTest, ReadsBackWhatTheWriterWrites) {
  JsonWriter w;
  w.beginObject().key("version").number(int64_t{1}).key("jobs").beginArray();
  w.beginObject().key("id").cp866("\x88\xA2\xA0\xAD.job").key("pid").null().key("big");
  // The largest unsigned 64-bit number does not fit integer(), so it is checked as text below.
  w.number(uint64_t{18446744073709551615u}).endObject();
  // The literal is split because "\x1bb" would take the b as another hex digit.
  w.beginObject().key("esc").string("a\x1b" "b\n").key("neg").number(int64_t{-5}).endObject();
  w.endArray().key("empty").beginArray().endArray().endObject();
  std::optional<JsonValue> doc = ParseJson(w.text());
  ASSERT_TRUE(doc) << w.text();
  const JsonValue* jobs = doc->find("jobs");
  ASSERT_NE(jobs, nullptr);
  ASSERT_EQ(jobs->items.size(), 2u);
  EXPECT_EQ(jobs->items[0].find("id")->text, "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD.job");
  EXPECT_TRUE(jobs->items[0].find("pid")->isNull());
  EXPECT_EQ(jobs->items[0].find("big")->text, "18446744073709551615");
  EXPECT_EQ(jobs->items[1].find("esc")->text, "a\x1b" "b\n");
  EXPECT_EQ(jobs->items[1].find("neg")->integer(), -5);
  EXPECT_TRUE(doc->find("empty")->items.empty());
  EXPECT_EQ(doc->find("missing"), nullptr);
}

TEST(JsonReaderTest, EscapesReadBackAndMalformedTextIsRefused) {
  std::optional<JsonValue> doc = ParseJson(" [\"a\\u001b\\u0430\\ud83d\\ude00\\/\", -1.5e3, false] ");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->items[0].text, "a\x1b\xD0\xB0\xF0\x9F\x98\x80/");
  EXPECT_EQ(doc->items[1].text, "-1.5e3");
  EXPECT_FALSE(doc->items[1].integer());
  // Among them a raw tab inside a string, half a surrogate pair and an unknown escape.
  const char* bad[] = {"", "{", "[1,]", "{\"a\" 1}", "\"tab\there\"", "[1] x", "\"\\ud800\"",
                       "\"\\x\"", "01x", "-", "tru"};
  for (const char* text : bad) EXPECT_FALSE(ParseJson(text)) << text;
  // Well formed, so only the depth limit can refuse it.
  EXPECT_FALSE(ParseJson(std::string(100, '[') + std::string(100, ']')));  // too deep
}

}  // namespace
