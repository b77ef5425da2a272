/*
 * Compares the compiled-in catalog with a second, separate reading of its bundles, and then builds
 * MessageCatalog objects from reduced or handmade bundles to see how gaps and damage are answered.
 * The number sets and the text table pin what particular messages look like, so a change to a text
 * may need a change here too. Which text table applies depends on the build language; the tests
 * themselves are shared by both.
 */
#include "daemon/messages/message_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The entries of a stored bundle, read independently of MessageCatalog:
// every text with its length byte checked against its NUL.
std::vector<std::string> ParseBundle(const StoredBundle& bundle) {
  std::vector<std::string> texts;
  // Begins behind the code page word; each round then steps over one length byte and the bytes it
  // counts.
  size_t pos = 2;
  while (pos < bundle.size) {
    size_t length = bundle.bytes[pos];
    EXPECT_GE(length, 1u) << "bundle " << bundle.number << " entry " << texts.size();
    EXPECT_LE(pos + 1 + length, bundle.size) << "bundle " << bundle.number;
    // The EXPECTs above record a failure and carry on, so the loop must end itself: a length of 0
    // would make length - 1 wrap around, and an overlong one would lead beyond the bundle.
    if (length == 0 || pos + 1 + length > bundle.size) break;
    const char* text = reinterpret_cast<const char*>(bundle.bytes + pos + 1);
    EXPECT_EQ(text[length - 1], '\0') << "bundle " << bundle.number << " entry " << texts.size();
    // Rules out a NUL inside the text: the entry 3, 'b', 'c', 0 must measure 2.
    EXPECT_EQ(std::strlen(text), length - 1) << "bundle " << bundle.number;
    texts.emplace_back(text, length - 1);
    pos += 1 + length;
  }
  return texts;
}

// Numbers below 128 with an empty text, stored as length 1 and a lone NUL. A number below 128 that
// is not listed must have a text.
const std::set<uint32_t> kEmptyMessages = {
    13, 14, 15, 28, 29, 30, 44, 45, 46, 47, 69, 77, 78, 79,
    99, 103, 104, 105, 106, 107, 110, 111,
    115};

// Messages that end in a line feed and the byte 0x1B. 56 is absent from the run 48 to 63 because
// its text ends in the line feed alone.
const std::set<uint32_t> kPipeAnswers = {48, 49, 50, 51, 52, 53, 54, 55, 57, 58,
                                         59, 60, 61, 62, 63, 94, 95, 96, 97, 98, 108, 109};

TEST(MessageCatalogTest, BundlesHaveTheStoredLayout) {
  std::span<const StoredBundle> bundles = CompiledBundles();
  // Eight bundles of 16 entries make the 128 messages that the loops below run through.
  ASSERT_EQ(bundles.size(), 8u);
  for (size_t i = 0; i < bundles.size(); ++i) {
    SCOPED_TRACE("bundle " + std::to_string(i));
    EXPECT_EQ(bundles[i].number, i);
    ASSERT_GE(bundles[i].size, 2u);
    // Low byte first: 0x62 | 0x03 << 8 is 98 + 768 = 866.
    EXPECT_EQ(bundles[i].bytes[0] | bundles[i].bytes[1] << 8, 866);
    std::vector<std::string> texts = ParseBundle(bundles[i]);
    EXPECT_EQ(texts.size(), 16u);
    // Entry 7 of bundle 4 is compared with message 4 * 16 + 7 = 71. The std::string operand makes
    // this a comparison of contents, not of pointers.
    for (size_t entry = 0; entry < texts.size(); ++entry)
      EXPECT_EQ(MessageText(i * 16 + entry), texts[entry]) << "entry " << entry;
  }
}

TEST(MessageCatalogTest, UnlistedNumbersAreEmptyAndOthersAreNot) {
  for (uint32_t n = 0; n < 128; ++n)
    EXPECT_EQ(*MessageText(n) == '\0', kEmptyMessages.count(n) == 1) << "message " << n;
  EXPECT_STREQ(MessageText(200), "");  // no bundle 12
  EXPECT_STREQ(MessageText(0xFFFFFFFFu), "");
}

TEST(MessageCatalogTest, PipeAnswersAloneEndWithEscape) {
  for (uint32_t n = 0; n < 128; ++n) {
    std::string text = MessageText(n);
    if (kPipeAnswers.count(n)) {
      // Has to be an ASSERT: for a shorter text size() - 2 would wrap around and substr would
      // throw.
      ASSERT_GE(text.size(), 2u) << "message " << n;
      EXPECT_EQ(text.substr(text.size() - 2), "\n\x1B") << "message " << n;
    } else {
      EXPECT_EQ(text.find('\x1B'), std::string::npos) << "message " << n;
    }
  }
  std::string added = MessageText(56);
  EXPECT_EQ(added.back(), '\n');
}

TEST(MessageCatalogTest, MissingBundleEmptiesOnlyItsMessages) {
  std::vector<StoredBundle> withoutTwo;
  for (const StoredBundle& bundle : CompiledBundles())
    if (bundle.number != 2) withoutTwo.push_back(bundle);
  // Bundle 3 now sits at index 2 of the catalog, so this also shows that bundles are found by
  // their number and not by their position.
  MessageCatalog catalog(withoutTwo);
  // Runs past 127 so that numbers without a compiled bundle are compared as well.
  for (uint32_t n = 0; n < 140; ++n) {
    if (n >= 32 && n <= 47)
      EXPECT_STREQ(catalog.text(n), "") << "message " << n;
    else
      EXPECT_STREQ(catalog.text(n), MessageText(n)) << "message " << n;
  }
}

TEST(MessageCatalogTest, ShortOrDamagedBundleNeverReadsPastItsEnd) {
  // Three entries instead of sixteen, then a bundle whose last length byte
  // claims more bytes than there are, then one without room for a code page.
  const unsigned char threeEntries[] = {0x62, 0x03, 2, 'a', 0, 1, 0, 3, 'b', 'c', 0};
  // Message 17 starts at the length byte 200 and still reads "yz", because the catalog's copy has
  // a NUL added after the 'z'. For message 18 the position becomes 3 + 201 = 204, beyond the 6
  // stored bytes, which gives the empty text.
  const unsigned char overlong[] = {0x62, 0x03, 2, 'x', 0, 200, 'y', 'z'};
  const unsigned char tiny[] = {0x62};
  const StoredBundle bundles[] = {{0, threeEntries, sizeof threeEntries},
                                  {1, overlong, sizeof overlong},
                                  {2, tiny, sizeof tiny}};
  MessageCatalog catalog(bundles);
  EXPECT_STREQ(catalog.text(0), "a");
  EXPECT_STREQ(catalog.text(1), "");
  EXPECT_STREQ(catalog.text(2), "bc");
  for (uint32_t n = 3; n < 16; ++n) EXPECT_STREQ(catalog.text(n), "") << n;
  EXPECT_STREQ(catalog.text(16), "x");
  EXPECT_STREQ(catalog.text(17), "yz");
  EXPECT_STREQ(catalog.text(18), "");
  // The one-byte bundle was dropped by the constructor, so no bundle 2 is found.
  EXPECT_STREQ(catalog.text(32), "");
}

struct Expected {
  uint32_t number;
  // A \x escape takes in every hex digit that follows it, so a literal must be split where a
  // letter from a to f or a digit comes next as text.
  const char* bytes;
};

#if QARVEL_CATALOG_RUSSIAN
// Code page 866 bytes of the Russian catalog.
const Expected kLanguageTexts[] = {
    {0, "\x8E\xE8\xA8\xA1\xAE\xAA \xAD\xA5\xE2"},  // "Ошибок нет"
    {1, "QarvelD started"},
    {3, "\x8E\xE2\xAF\xE0\xA0\xA2\xAB\xA5\xAD \xAD\xA0 email : "},  // "Отправлен на email : "
    {32, "\x8D\xA5\xA2\xAE\xA7\xAC\xAE\xA6\xAD\xAE \xA7\xA0\xAF\xE3\xE1\xE2\xA8\xE2\xEC "
         "\xAD\xA8\xE2\xEC MainSheduler\xA0, \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA5 "
         "\xAF\xE0\xA5\xE0\xA2\xA0\xAD\xAE"},
    {48, "\x8E\xE7\xA5\xE0\xA5\xA4\xEC \xA7\xA0\xA4\xA0\xAD\xA8\xA9 \xAF\xE3\xE1\xE2\xA0\n\x1B"},
    {71, "Qarvel Version: %s\n\x8A\xAB\xEE\xE7\xA5\xA9 \xA2 \xAA\xAE\xAC\xA0\xAD\xA4\xAD\xAE\xA9 "
         "\xE1\xE2\xE0\xAE\xAA\xA5 \xAD\xA5\xE2, \xE7\xA8\xE2\xA0\xA9\xE2\xA5 \xA4\xAE\xAA\xE3.\n"},
    {72, "\x8D\xA5\xA2\xAE\xA7\xAC\xAE\xA6\xAD\xAE \xAE\xE2\xAA\xE0\xEB\xE2\xEC \xE4\xA0\xA9\xAB "
         "\xE1\xAE\xAE\xA1\xE9\xA5\xAD\xA8\xA9 `%s`\n\xA4\xAB\xEF \xAE\xE8\xA8\xA1\xAA\xA8 \xE1 "
         "\xAA\xAE\xA4\xAE\xAC : `%ld`\n\x8A\xAE\xA4 \xAE\xE8\xA8\xA1\xAA\xA8 : %ld\n"},
    {84, "\\pipe\\QarvelD.Control.Pipe"},
};
#else
// Placeholders such as %s stand here as stored, since MessageText fills nothing in.
const Expected kLanguageTexts[] = {
    {0, "No errors."},
    {3, "Is sent on email : "},
    // The letter after "MainSheduler" is the Cyrillic a (0xA0) in this catalog too.
    {32, "It is impossible to start a thread MainSheduler\xA0, interrupted."},
    {33, "It is impossible to start a thread ControlSheduler\xA0, interrupted."},
    {48, "Queue of the tasks is empty.\n\x1B"},
    {68, " %d %b %T"},
    {70, " [%03u] "},
    {71, "Qarvel Version: %s\nKeys in the command line is not present, read docs.\n"},
    {72, "It is impossible to open a file of the messages'%s'\nfor of a error with a code: '%ld' "
         "\nCode of a error: %ld.\n"},
    {84, "\\pipe\\QarvelD.Control.Pipe"},
    {112, "HOOK IGNORE: %s::%s."},
};
#endif

TEST(MessageCatalogTest, TextsOfTheBuildLanguageByteForByte) {
  for (const Expected& expected : kLanguageTexts)
    EXPECT_STREQ(MessageText(expected.number), expected.bytes) << "message " << expected.number;
}

TEST(MessageCatalogTest, Message71IsEntry7OfBundle4) {
  // Parsed directly, so that an error in the catalog's own division of n cannot hide here.
  std::vector<std::string> texts = ParseBundle(CompiledBundles()[4]);
  ASSERT_EQ(texts.size(), 16u);
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(texts[7].rfind("Qarvel Version: %s\n", 0), 0u);
}

TEST(MessageCatalogTest, DefaultUrlIsAnFtpHostWithoutTrailingSlash) {
  std::string url = MessageText(83);
  ASSERT_GT(url.size(), 6u);
  EXPECT_EQ(url.rfind("ftp://", 0), 0u);
  EXPECT_NE(url.back(), '/');
}

}  // namespace
