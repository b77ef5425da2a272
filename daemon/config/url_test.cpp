/*
 * Sends URL texts through parsing, re-encoding and composing, and checks both the separate parts
 * and the canonical text. Constructing a Url splits the text and settles the encoding of each
 * part, compose resolves the dot segments, and CanonicalUrl repeats both for a limited number of
 * rounds until the text stands still. Tables fix exact results; two tests with generated input
 * check one property instead, that a non-empty canonical text is its own canonical form. Their
 * seeds are fixed, so a failure can be repeated.
 */
#include "daemon/config/url.h"

#include <gtest/gtest.h>

#include <random>

#include "daemon/messages/message_catalog.h"

namespace {

// A text and its canonical form. No canonical form means the text was absent or empty; an empty
// one means a valid URL of which nothing is left, as for "#".
struct CanonicalCase {
  std::optional<std::string_view> text;
  std::optional<std::string> canonical;
};

TEST(CanonicalUrlTest, ComposesTheCanonicalForm) {
  using namespace std::string_view_literals;
  const CanonicalCase cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"#", ""},
      {"ftp://host/pub/a%20b/../c", "ftp://host/pub/c"},
      {"http://host/a b", "http://host/a%20b"},
      {"HTTP://Host/x", "HTTP://Host/x"},
      // Percent-encoding is normalised in every part but the scheme.
      {"http://h%41/%41;%41?%41#%41", "http://hA/A;A?A#A"},
      {"http://h/a%2fb", "http://h/a/b"},
      {"http://h/%zz", "http://h/%25zz"},
      {"http://h/100%", "http://h/100%25"},
      {"http://h/%2541", "http://h/%2541"},  // a decoded "%" is not decoded again
      {"http://h/~u", "http://h/%7Eu"},
      {"http://h/a&b", "http://h/a%26b"},
      {"http://h/a%00b", "http://h/a"},
      {"http://h/\xAF\xE0\xF7", "http://h/\xAF\xE0\xF7"},  // code page 866 letters stay
      {"http://h/\xB0\xF8", "http://h/%B0%F8"},
      {"http://h/\"<>[\\]^`{|}", "http://h/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      // "?" and ";" inside a part depend on the scheme.
      {"http://h/p#a?b", "http://h/p#a%3Fb"},
      {"ftp://h/p#a?b", "ftp://h/p#a?b"},
      {"Ftp://h/p#a;b", "Ftp://h/p#a%3Bb"},
      {"http://host?x", "http://host%3Fx"},
      // A "/" or "?" of a password stays encoded: decoded, it would name another host.
      {"http://u:se%2Fcret@h/a", "http://u:se%2Fcret@h/a"},
      {"ftp://u:se%3Fcret@h/a", "ftp://u:se%3Fcret@h/a"},
      {"ftp://u:se?cret@h/a", "ftp://u:se%3Fcret@h/a"},
      {"http://host/p;r?q", "http://host/p;r?q"},
      {"http://host/p?q;r", "http://host/p?q;r"},
      {"ftp://host/p?q;r", "ftp://host/p?q%3Br"},
      {"ftp://h/p;a;b", "ftp://h/p;a%3Bb"},
      // Empty parts are dropped.
      {"http://h/p?", "http://h/p"},
      {"http://h/p;", "http://h/p"},
      {"http://h/p#", "http://h/p"},
      {"///x", "/x"},
      {"ftp:///x", "ftp:/x"},
      {"http://", "http:"},
      {":x", ":x"},
      {"host.example:8080/x", "host.example:8080/x"},
      {"a b:c", "a%20b:c"},  // a blank before the colon: no scheme
      {"http://h/a\0b"sv, "http://h/a"},
      // Path normalisation.
      {".", "/"},
      {"..", "/"},
      {"file.", "file."},
      {"/a/./b/../c/", "/a/c/"},
      {"/../x", "/x"},
      {"/a/..", "/"},
      {"/a/b/.", "/a/b/"},
      {"/dir./file.", "/dir/file"},
      {"/a../b...", "/a../b..."},
      {"pub/file", "pub/file"},
      {"a/..", "/"},
      {"http://h//a//b/", "http://h/a/b/"},
      {"http://h", "http://h"},
  };
  for (const CanonicalCase& c : cases) {
    EXPECT_EQ(CanonicalUrl(c.text), c.canonical) << (c.text ? std::string(*c.text) : "(none)");
  }
}

// The order of the cuts decides who owns a delimiter. From "/dir/p;r=1?q=2" the query goes first,
// so the parameters are "r=1"; cut the other way round, they would be "r=1?q=2".
TEST(UrlTest, SplitsThePartsInParseOrder) {
  Url url("http://user@host:80/dir/p;r=1?q=2#frag");
  EXPECT_EQ(url.valid, 1);
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.netLoc, "user@host:80");
  EXPECT_EQ(url.path, "/dir/p");
  EXPECT_EQ(url.params, "r=1");
  EXPECT_EQ(url.query, "q=2");
  EXPECT_EQ(url.fragment, "frag");

  // Letters and dots may all stand in a scheme, so a host with a port but without "//" reads as a
  // scheme, and the port lands in the path.
  Url noScheme("host.example:8080/x");
  EXPECT_EQ(noScheme.scheme, "host.example");
  EXPECT_EQ(noScheme.netLoc, std::nullopt);
  EXPECT_EQ(noScheme.path, "8080/x");

  // No character before the colon breaks the scheme rule, so the scheme is present with no text.
  // That keeps the colon when composing: ":x" stays ":x".
  Url emptyScheme(":x");
  EXPECT_EQ(emptyScheme.scheme, "") << "present but empty";

  Url netLocOnly("http://host?x");
  EXPECT_EQ(netLocOnly.netLoc, "host%3Fx");
  EXPECT_EQ(netLocOnly.query, std::nullopt);

  // The third slash ends the network location at once. Its empty text is turned into no part at
  // all, so composing gives "/x" and not "///x".
  Url emptyNetLoc("///x");
  EXPECT_EQ(emptyNetLoc.netLoc, std::nullopt);
  EXPECT_EQ(emptyNetLoc.path, "/x");
}

// schemeOf does not go through parse, so the two must be kept in step. Both drop the fragment
// before looking for a colon: "x#y:z" is cut to "x" and has no scheme. Both also stop at a NUL,
// which leaves "http" without its colon.
TEST(UrlTest, SchemeOfFindsTheSchemeThatParsingFinds) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes behind the NUL in the last text; a plain literal would lose them
  // before the test began.
  for (const std::string& text : {"http://h/a"s, "FTP://h/a"s, "host.example:8080/x"s, ":x"s, "a b:c"s, "no-colon"s,
                                  "x#y:z"s, "gopher:"s, ""s, "git+ssh://h/r"s, "http\0ftp://h"s}) {
    const Url url{std::optional<std::string_view>(text)};
    const std::optional<std::string_view> scheme = Url::schemeOf(text);
    // Presence is compared apart from the value, because ":x" has an empty scheme and "no-colon"
    // has none.
    EXPECT_EQ(scheme.has_value(), url.scheme.has_value()) << text;
    if (scheme && url.scheme) EXPECT_EQ(*scheme, *url.scheme) << text;
  }
}

TEST(UrlTest, EmptyTextGivesAnInvalidUrlAndClearEmptiesOne) {
  Url none(std::nullopt);
  Url empty("");
  EXPECT_EQ(none.valid, 0);
  EXPECT_EQ(empty.valid, 0);
  // Valid only means that there was text. A mark with nothing behind it leaves its part unset, so
  // this URL is valid and still composes to nothing.
  Url hash("#");
  EXPECT_EQ(hash.valid, 1);
  EXPECT_EQ(hash.fragment, std::nullopt);
  EXPECT_EQ(hash.compose(), "");

  Url url("ftp://h/p;a?b#c");
  url.clear();
  EXPECT_EQ(url.valid, 0);
  EXPECT_EQ(url.compose(), "");
}

// The constructor settles only the encoding; dot segments go when compose runs, and it writes the
// result back. Code that reads `path` therefore sees a different value before and after compose.
TEST(UrlTest, ComposeStoresTheNormalisedPath) {
  Url url("http://h/a/./b/../c");
  EXPECT_EQ(url.path, "/a/./b/../c") << "parsing leaves dot segments";
  EXPECT_EQ(url.compose(), "http://h/a/c");
  EXPECT_EQ(url.path, "/a/c");
}

// Decoded text is not looked at again: "%2541" gives "%" and then the plain "41". A "%" without
// two hex digits behind it stays, and reading goes on with the very next character, so in "%%41"
// the first "%" is kept and the second decodes to "A".
TEST(UrlTest, UnescapeDecodesEachSequenceOnce) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::optional<std::string> plain;
  } cases[] = {
      {"", std::nullopt},   {"%41%62", "Ab"}, {"%2541", "%41"}, {"%e0%E0", "\xE0\xE0"},
      {"%4", "%4"},         {"%", "%"},       {"%g1", "%g1"},    {"a%00b", "a"},
      {"a\0b"sv, "a"},      {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Url::unescape(c.text), c.plain) << c.text;
}

// "?" is kept for ftp and ";" for everything else, a URL without a scheme included. The scheme is
// compared without regard to case, so "FTP" picks the ftp set.
TEST(UrlTest, EscapeUsesTheSafeSetOfTheScheme) {
  Url ftp("FTP://h/");
  Url http("http://h/");
  Url bare("x");
  EXPECT_EQ(ftp.escape("a?b;c d"), "a?b%3Bc%20d");
  EXPECT_EQ(http.escape("a?b;c d"), "a%3Fb;c%20d");
  EXPECT_EQ(bare.escape("a?b;c"), "a%3Fb;c");
  // These are the characters common to both sets; ";" is left out because it depends on the
  // scheme.
  EXPECT_EQ(http.escape("$-_.+!*'(),/:@="), "$-_.+!*'(),/:@=");
  EXPECT_EQ(http.escape(std::string_view("\x01\x7F\xFF", 3)), "%01%7F%FF");
  EXPECT_EQ(http.escape(""), std::nullopt);
}

TEST(UrlTest, FileNameIsTheLastPathSegment) {
  // The name used when the path has no last segment, read from the catalogue so that a changed
  // message text does not break the test.
  const std::string index = MessageText(82);
  // "..%2f..%2fx.dat" is one segment as written. It decodes to "../../x.dat", escaping keeps "/",
  // and SafePathPart then makes it ".._.._x.dat". "%2e%2e" decodes to "..", which can be no path
  // part and is answered as it is, so that the job can be refused. In "get?x=/y" the query is cut
  // off before the last slash is looked for.
  struct Case {
    std::optional<std::string_view> url;
    std::string name;
  } cases[] = {
      {"http://host/dir/", index},
      {"http://host", index},
      {"http://host/a%20b", "a%20b"},
      {"ftp://host/pub/file.zip;type=i", "file.zip"},
      {"http://host/get?x=/y", "get"},
      {"file.txt", "file.txt"},
      // The segment as written: before dot segments are resolved.
      {"http://h/dir./file.", "file."},
      {"http://h/a/b/..", ".."},
      // A decoded "/" or "\\" never splits the segment or leaves the folder.
      {"http://h/a/..%2f..%2fx.dat", ".._.._x.dat"},
      {"http://h/%2Fetc%2Fpasswd", "_etc_passwd"},
      {"http://h/a%5Cb", "a%5Cb"},
      {"http://h/x/%2e%2e", ".."},
      {"http://h/%41b", "Ab"},
      {"", index},
      {std::nullopt, index},
  };
  for (const Case& c : cases) {
    const std::string shown = c.url ? std::string(*c.url) : "(none)";
    EXPECT_EQ(Url::fileName(c.url), c.name) << shown;
    // The job reader takes both from one parse.
    std::string name;
    // The overload that also gives the name must not change the canonical URL.
    EXPECT_EQ(CanonicalUrl(c.url, name), CanonicalUrl(c.url)) << shown;
    EXPECT_EQ(name, c.name) << shown;
  }
}

// A decoded delimiter may read as a delimiter once the composed text is
// parsed again; the canonical URL is the form that stays as it is.
TEST(CanonicalUrlTest, DecodedDelimitersSettleIntoOneForm) {
  const CanonicalCase cases[] = {
      {"ftp://h/x/..%3Fq", "ftp://h/?q"},
      {"http://h/x/..%3Bp", "http://h/;p"},
      {"%61:..", "a:/"},
      {"//a%2F..%2Fb/c", "//a/b/c"},
      {"%66tp:x%3Fy", "ftp:x?y"},
  };
  for (const CanonicalCase& c : cases) {
    std::optional<std::string> canonical = CanonicalUrl(c.text);
    EXPECT_EQ(canonical, c.canonical) << *c.text;
    EXPECT_EQ(CanonicalUrl(*canonical), canonical) << *c.text;
  }
}

// Texts made of the pieces that the parser treats specially, so that the
// generated URLs hit its corners far more often than random bytes do.
std::string GeneratedUrl(std::mt19937& random) {
  static const char* const kPieces[] = {
      "http", "ftp",  "FtP", ":",   "//",  "/",   ".",   "..",  "?",   ";",   "#",
      "%",    "%2F",  "%2e", "%3F", "%3b", "%3A", "%23", "%25", "%41", "%00", "%zz",
      "%4",   "a",    "B",   "z.",  " ",   "~",   "@",   "=",   "\\",  "\xE0", "\xB0",
      "\xFF", "host", "x:y", "-+",  "\t",  "&",
  };
  std::uniform_int_distribution<size_t> count(1, 14);
  // Both bounds are included, hence the - 1.
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::string text;
  for (size_t n = count(random); n > 0; --n) text += kPieces[piece(random)];
  return text;
}

TEST(CanonicalUrlTest, ComposingACanonicalUrlAgainChangesNothing) {
  std::mt19937 random(20240601);
  for (int i = 0; i < 50000; ++i) {
    std::string text = GeneratedUrl(random);
    std::optional<std::string> canonical = CanonicalUrl(text);
    // Stops at the first bad text, and guards the dereference below.
    ASSERT_TRUE(canonical.has_value()) << text;
    if (canonical->empty()) continue;  // a lone fragment mark: nothing to parse again
    ASSERT_EQ(CanonicalUrl(*canonical), canonical) << "from " << text;
  }
}

TEST(CanonicalUrlTest, AnyBytesGiveAStableCanonicalForm) {
  std::mt19937 random(866);
  std::uniform_int_distribution<int> length(1, 40);
  // Drawn as int and converted afterwards, because the standard does not allow char types for this
  // distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += static_cast<char>(byte(random));
    std::optional<std::string> canonical = CanonicalUrl(text);
    // A NUL at the start ends the text before its first character, so it counts as empty and has
    // no canonical form. The length is at least 1, so there is a first byte to look at.
    if (text[0] == '\0') {
      EXPECT_EQ(canonical, std::nullopt);
      continue;
    }
    ASSERT_TRUE(canonical.has_value());
    // An empty result, as "#" or "//" gives, is left out: CanonicalUrl answers an empty text with
    // none, which never equals an empty string.
    if (!canonical->empty()) {
      ASSERT_EQ(CanonicalUrl(*canonical), canonical);
    }
  }
}

}  // namespace
