// The metadata record's conversion rules, as tables of JSON values and what each rule makes of them.
#include "scan/Metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>

using QIRO::Metadata;
using QIRO::MetadataError;

namespace {

// One record holding `valueJson` under "k".
Metadata one(const std::string& valueJson) {
  // The value is spliced in as raw JSON, so a text case must bring its own escaped quotes:
  // "\"0.5\"" gives {"k": "0.5"}, while "0.5" gives the number.
  auto m = Metadata::parse("{\"k\": " + valueJson + "}");
  // A non-fatal check, because ASSERT_TRUE cannot be used in a function that returns a value.
  // After a failure the caller gets an empty record and the test runs on.
  EXPECT_TRUE(m.has_value()) << valueJson;
  return m.value_or(Metadata{});
}

struct RealCase {
  const char* json;
  std::optional<float> expected;  // nothing: the rule refuses it
};

TEST(MetadataRules, RealAcceptsNumbersAndNumericTexts) {
  // The rows at the edge of float differ: 1e-50 is too small and becomes 0, but 1e39 lies above
  // the largest float (about 3.4e38) and is refused rather than turned into infinity.
  const RealCase cases[] = {
      {"0.5", 0.5f},         {"\"0.5\"", 0.5f},       {"2", 2.0f},           {"-1.25", -1.25f},
      {"\" 3.5 \"", 3.5f},   {"\"+4\"", 4.0f},        {"\"1e2\"", 100.0f},   {"\"1,000.5\"", 1000.5f},
      {"\".5\"", 0.5f},      {"\"5.\"", 5.0f},        {"1e-50", 0.0f},       {"\"abc\"", std::nullopt},
      {"\"\"", std::nullopt}, {"\"1.2.3\"", std::nullopt}, {"\"12cm\"", std::nullopt}, {"\",5\"", std::nullopt},
      {"\"1e\"", std::nullopt}, {"\"NaN\"", std::nullopt}, {"\"Infinity\"", std::nullopt},
      {"1e39", std::nullopt}, {"null", std::nullopt},   {"true", std::nullopt},  {"\"0x10\"", std::nullopt},
      // Commas only as thousands separators; a decimal comma is refused, never read as a separator.
      {"\"1,000,000\"", 1000000.0f}, {"\"0,5\"", std::nullopt}, {"\"1,5\"", std::nullopt},
      {"\"12,34\"", std::nullopt},  {"\"0,500\"", std::nullopt}, {"\"1234,567\"", std::nullopt},
      {"\"1,000,00\"", std::nullopt},
  };
  for (const RealCase& c : cases) {
    // Adds the row's JSON to each failure message, since all rows share the same check lines.
    SCOPED_TRACE(c.json);
    Metadata m = one(c.json);
    if (c.expected) EXPECT_FLOAT_EQ(m.real("k"), *c.expected);
    else EXPECT_THROW(m.real("k"), MetadataError);
  }
}

struct IntCase {
  const char* json;
  std::optional<std::int32_t> expected;
};

TEST(MetadataRules, IntegerTakesWholeNumbersOnly) {
  // -2147483648 is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold, so that row fails if the
  // text is read through a float. Unlike real(), integer() refuses "1,000" even though the comma
  // is a proper thousands separator.
  const IntCase cases[] = {
      {"10000000", 10000000},     {"\"10000000\"", 10000000}, {"\" -7 \"", -7},           {"\"+3\"", 3},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt}, {"12.5", std::nullopt},   {"\"12.5\"", std::nullopt}, {"\"10MB\"", std::nullopt},
      {"\"1,000\"", std::nullopt}, {"\"\"", std::nullopt},    {"null", std::nullopt},
      // Any form that reads back to a whole number in range is that number.
      {"5.0", 5},                   {"\"5.0\"", 5},             {"\"1e3\"", 1000},         {"\"2e+07\"", 20000000},
      {"2e+07", 20000000},          {"1.5e7", 15000000},        {"\" 1.5E7 \"", 15000000}, {"\"-4e2\"", -400},
      {"\"16777217.0\"", 16777217}, {"\"2.5e0\"", std::nullopt}, {"\"1e10\"", std::nullopt}, {"3e9", std::nullopt},
      {"\"0x10\"", std::nullopt},  {"\"inf\"", std::nullopt},  {"\"1e\"", std::nullopt},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.json);
    Metadata m = one(c.json);
    if (c.expected) EXPECT_EQ(m.integer("k"), *c.expected);
    else EXPECT_THROW(m.integer("k"), MetadataError);
  }
}

TEST(MetadataRules, ADecimalCommaIsRefusedNamingTheKey) {
  Metadata m = one("\"0,5\"");
  // Caught by hand because EXPECT_THROW checks only the type, and here the message matters too.
  try {
    (void)m.real("k");
    FAIL() << "a decimal comma must not read as a number";
  } catch (const MetadataError& e) {
    EXPECT_NE(std::string(e.what()).find("\"k\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("decimal comma"), std::string::npos) << e.what();
  }
}

// A long value is cut for the error line between characters, wherever the limit falls.
TEST(MetadataRules, ALongValueWithWideCharactersStillGivesTheKeysOwnError) {
  // The padding moves the three-byte and four-byte characters one byte at a time. With pads 0 to
  // 3, a cut after 40 bytes would fall between the two characters, after two bytes of the first,
  // after one byte of it, and just before it.
  for (int pad = 0; pad < 4; ++pad) {
    SCOPED_TRACE(pad);
    const std::string value = std::string(37 + pad, 'x') + "\xE2\x82\xAC\xF0\x9F\x98\x80 not a number";
    Metadata m = one("\"" + value + "\"");
    try {
      (void)m.real("k");
      FAIL() << "not a number";
    } catch (const MetadataError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("metadata key \"k\""), std::string::npos) << what;
      // The dots before the closing quote show that the value really was shortened; without them
      // the half-character check below would prove nothing.
      EXPECT_NE(what.find("...\" is not a decimal number"), std::string::npos) << what;
      // These three bytes are U+FFFD in UTF-8, the replacement character that commonly stands in
      // for broken sequences.
      EXPECT_EQ(what.find("\xEF\xBF\xBD"), std::string::npos) << "no half character: " << what;
    }
  }
}

TEST(MetadataRules, WrapCodeRoundsHalvesToEvenAndReadsBooleansAndNull) {
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; rounding away from zero would
  // give 3 and -3 for 2.5 and -2.5. Only JSON numbers are rounded: the text "2.5" is refused.
  // 4294967296 is 2^32, which would turn into 0 if merely cut to 32 bits.
  const IntCase cases[] = {
      {"2", 2},     {"2.5", 2},     {"3.5", 4},     {"-2.5", -2},     {"2.4999", 2}, {"2.6", 3},
      {"true", 1},  {"false", 0},   {"null", 0},    {"\"8\"", 8},     {"\" 4 \"", 4},
      {"\"2.5\"", std::nullopt},    {"\"loop\"", std::nullopt},       {"[1]", std::nullopt},
      {"4294967296", std::nullopt}, {"3e9", std::nullopt},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.json);
    Metadata m = one(c.json);
    if (c.expected) EXPECT_EQ(m.wrapCode("k"), *c.expected);
    else EXPECT_THROW(m.wrapCode("k"), MetadataError);
  }
}

TEST(MetadataRules, TextTrimmedTextAndLink) {
  Metadata m = one("\"  https://example.com/a b  \"");
  EXPECT_EQ(m.text("k"), "  https://example.com/a b  ");
  EXPECT_EQ(m.trimmedText("k"), "https://example.com/a b");
  EXPECT_EQ(m.link("k"), "  https://example.com/a b  ") << "links are not trimmed";

  EXPECT_EQ(one("42").text("k"), "42");
  EXPECT_EQ(one("0.5").text("k"), "0.5");
  // The doubled backslashes leave \t and \n as JSON escapes for the parser to decode; raw control
  // characters inside a JSON string are invalid.
  EXPECT_EQ(one("\" \\t\\n \"").trimmedText("k"), "") << "white space only is empty";
  EXPECT_THROW(one("null").text("k"), MetadataError);
  EXPECT_THROW(one("7").link("k"), MetadataError) << "a number shows a button but opens nothing";
  EXPECT_THROW(one("true").link("k"), MetadataError);
  EXPECT_THROW(one("1").text("absent"), MetadataError) << "a missing key ends the reading step";
}

struct ColourCase {
  const char* text;
  std::optional<glm::vec4> expected;
};

TEST(MetadataRules, HexToColorTable) {
  const glm::vec4 green{0, 1, 0, 1};
  // In "#0x336699" both prefixes are dropped, one after the other. Six digits give alpha 255 / 255
  // = 1, and eight digits take it from the last pair, so 80 gives 128 / 255.
  const ColourCase cases[] = {
      {"#00FF00", green},
      {"00FF00", green},
      {"0x00FF00", green},
      {"0x00ff00", green},
      {"#00FF0080", glm::vec4(0, 1, 0, 128.0f / 255.0f)},
      {"#00FF00A", green},                      // 7 digits: alpha stays opaque, the rest is ignored
      {"00FF00FFAA", green},                    // 10 digits: only the first six count
      {"#0x336699", glm::vec4(0x33, 0x66, 0x99, 255) / 255.0f},
      {"#0F0", std::nullopt},                   // too short
      {"0X00FF00", std::nullopt},               // "0X" is not a prefix: "0X" then 4 digits is no colour
      {"#GG0000", std::nullopt},
      {"", std::nullopt},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.expected) {
      glm::vec4 got = QIRO::hexToColor(c.text);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.expected)[i], 1e-6f) << i;
    } else {
      EXPECT_THROW(QIRO::hexToColor(c.text), MetadataError);
    }
  }
  // Compared exactly, unlike the table above, so colour() must produce the very float that 128.0f
  // / 255.0f gives.
  EXPECT_EQ(one("\"#FF000080\"").colour("k"), glm::vec4(1, 0, 0, 128.0f / 255.0f));
}

TEST(MetadataRules, OnlyAJsonObjectIsARecordAndTheLaterOfTwoKeysWins) {
  // "12", "null", the array and the quoted text are valid JSON but not objects; the empty text and
  // "{broken" do not parse at all. Both kinds give an empty optional, not an exception.
  for (const char* text : {"", "[1, 2]", "\"text\"", "12", "{broken", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Metadata::parse(std::string(text)).has_value());
  }
  EXPECT_FALSE(Metadata::parse(std::nullopt).has_value());
  // The two "scale" values differ in type as well, so reading 0.5 shows that the later text
  // replaced the earlier number 2.
  auto m = Metadata::parse(R"({"scale": 2, "scale": "0.5", "other": 1})");
  // Fatal, because the lines below dereference m.
  ASSERT_TRUE(m.has_value());
  EXPECT_FLOAT_EQ(m->real("scale"), 0.5f);
  EXPECT_TRUE(m->contains("other"));
  EXPECT_FALSE(m->contains("Scale")) << "keys are case-sensitive";
}

}  // namespace
