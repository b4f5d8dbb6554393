/*
 * Checks through a small parser that a Result holds either a value or an error text, and that a
 * failed one, with or without a value type, converts to false.
 */
#include "platform/runtime/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Result;

namespace {

Result<int> parsePositive(const std::string& text) {
  // Must come before the parse: std::stoi throws on an empty string instead of returning a
  // failure.
  if (text.empty()) return Result<int>::failure("empty");
  if (text[0] == '-') return {std::nullopt, "negative"};
  return std::stoi(text);
}

}  // namespace

TEST(Result, CarriesAValueOrTheErrorTextNeverBoth) {
  struct Case {
    const char* input;
    bool ok;
    const char* error;
  };
  const Case cases[] = {{"42", true, ""}, {"", false, "empty"}, {"-3", false, "negative"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<int> r = parsePositive(c.input);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.value.has_value(), c.ok);
  }
  EXPECT_EQ(*parsePositive("42"), 42);
}

TEST(Result, AFailureAlwaysSaysWhyAndReadingItsValueThrows) {
  auto r = Result<std::vector<int>>::failure("");
  EXPECT_FALSE(r);
  // An empty reason is replaced, so a failure has a text to show.
  EXPECT_EQ(r.error, "failed");
  EXPECT_THROW(r->push_back(1), std::logic_error);
  Result<void> done;
  EXPECT_TRUE(done);
  auto refused = Result<void>::failure("disk full");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error, "disk full");
}
