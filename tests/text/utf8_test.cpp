/*
 * Checks decoding, counting and cutting of UTF-8 text. Broken input never fails; it becomes
 * U+FFFD, and the length must agree with the decoded result. One way of cutting counts code
 * points, the other bytes, and neither may split a valid character.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Utf8, CountsCodePointsAndReplacesBrokenSequences) {
  struct Case {
    const char* name;
    std::string text;
    std::u32string expected;
  };
  // In these cases every byte of a broken sequence gives its own replacement: two for the cut-off
  // sequence and the overlong slash, three for the surrogate.
  const std::vector<Case> cases = {
      {"ascii", "abc", U"abc"},
      {"two and three byte forms", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", U"Grüße €"},
      {"four byte form", "\xF0\x9F\x98\x80!", U"\U0001F600!"},
      {"stray continuation byte", "a\x80z", U"a\uFFFDz"},
      {"cut-off sequence at the end", "ab\xE2\x82", U"ab\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"empty", "", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeUtf8(c.text), c.expected);
    EXPECT_EQ(utf8Length(c.text), c.expected.size());
  }
}

TEST(Utf8, PrefixCutsOnCodePointBoundaries) {
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";
  // Three code points are four bytes here, as the third takes two.
  EXPECT_EQ(utf8Prefix(text, 3), "Gr\xC3\xBC");
  EXPECT_EQ(utf8Prefix(text, 0), "");
  EXPECT_EQ(utf8Prefix(text, 99), text);
  EXPECT_EQ(encodeUtf8(decodeUtf8(text)), text);
}

TEST(Utf8, ByteLimitsCutBetweenCharacters) {
  struct Case {
    std::string text;
    size_t limit;
    std::string clipped;
  };
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"ab" + euro, 3, "ab"},  // inside the first continuation byte
      {"ab" + euro, 4, "ab"},
      {"ab" + euro, 5, "ab" + euro},
      {smile + "z", 1, ""},
      {smile + "z", 3, ""},
      {smile + "z", 4, smile},
      {"a\x80\x80\x80\x80\x80z", 4, "a\x80\x80\x80"},  // broken text: no lead byte near, cut where asked
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    // "ab" plus the euro sign is 5 bytes, so limits of 3 and 4 both fall back to 2 bytes and only
    // 5 keeps the sign.
    EXPECT_EQ(utf8Clip(c.text, c.limit), c.clipped) << c.limit;
    const std::string shortened = utf8Shorten(c.text, c.limit);
    // The dots are added only when something was cut and come on top of the limit: "abc" at 2
    // gives "ab...", 5 bytes.
    EXPECT_EQ(shortened, c.clipped.size() < c.text.size() ? c.clipped + "..." : c.text);
  }
}

}  // namespace
}  // namespace platform::text
