/*
 * Tables of text and expected value for the number parsers and the short decimal formatter.
 * Unusable input gives an empty optional, so 0 remains an ordinary result. The integer parser
 * allows white space around the number, while the decimal parser refuses it.
 */
#include "platform/text/numbers.h"

#include <gtest/gtest.h>

using namespace platform::text;

TEST(Numbers, WholeNumbersAreTrimmedSignedAndRangeChecked) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"42", 42},          {" \t-42\n", -42},  {"+7", 7},           {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
      {"", std::nullopt},  {"  ", std::nullopt}, {"-", std::nullopt}, {"+-1", std::nullopt},
      {"4x", std::nullopt}, {"1.0", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseInteger<std::int32_t>(c.text), c.expected) << "'" << c.text << "'";
  // The range follows the target type: 255 fits in eight bits, 256 does not, and a negative value
  // is refused for an unsigned type instead of wrapping.
  EXPECT_EQ(parseInteger<std::uint8_t>("255"), 255);
  EXPECT_EQ(parseInteger<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parseInteger<std::uint32_t>("-1"), std::nullopt);
  EXPECT_EQ(parseInteger<std::int64_t>("-9223372036854775808"), INT64_MIN);
}

TEST(Numbers, DecimalsReadTheWholeTextAndRefuseWhatIsNotFinite) {
  EXPECT_EQ(parseNumber("0.25"), 0.25);
  EXPECT_EQ(parseNumber("-2"), -2.0);
  EXPECT_EQ(parseNumber("1e3"), 1000.0);
  // 1e999 is well formed but exceeds the range of a double, so it is refused like inf.
  for (const char* bad : {"", " 1", "1 ", "1.5s", "inf", "nan", "1e999"}) EXPECT_EQ(parseNumber(bad), std::nullopt) << bad;
}

TEST(Numbers, ShortDecimalsDropTrailingZerosAndNegativeZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // -0.0001 at three decimals rounds to -0.000, which must come out as "0" without a sign. Zeros
  // are dropped only after the point, so 100 stays "100".
  const Case cases[] = {{1.5, 3, "1.5"},   {2.0, 3, "2"},       {-0.0001, 3, "0"},    {0.1236, 3, "0.124"},
                        {-12.5, 1, "-12.5"}, {100, 0, "100"},   {1e-7, 7, "0.0000001"}, {-1e-9, 7, "0"}};
  for (const Case& c : cases) EXPECT_EQ(shortDecimal(c.value, c.decimals), c.text) << c.value;
}
