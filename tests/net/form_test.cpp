#include <gtest/gtest.h>

#include "platform/net/http.h"

namespace {

using platform::http::encodeForm;
using platform::http::Form;

struct FormCase {
  const char* what;
  Form form;
  std::string expected;
};

TEST(EncodeForm, FollowsTheFormRuleByteForByte) {
  const std::vector<FormCase> cases = {
      {"one pair", {{"secretmessage", "0123abcd"}}, "secretmessage=0123abcd"},
      {"space becomes plus", {{"q", "a b  c"}}, "q=a+b++c"},
      {"ampersand and equals in names and values", {{"k&=", "v&=w"}}, "k%26%3D=v%26%3Dw"},
      {"plus and percent", {{"p", "1+1=2 100%"}}, "p=1%2B1%3D2+100%25"},
      {"unreserved bytes stay", {{"AZaz09-_.~", "-_.~"}}, "AZaz09-_.~=-_.~"},
      {"reserved bytes, star included", {{"r", "*'()!/:?#[]@$,;"}},
       "r=%2A%27%28%29%21%2F%3A%3F%23%5B%5D%40%24%2C%3B"},
      {"other ASCII punctuation", {{"o", "\"<>\\^`{|}"}}, "o=%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"two-byte UTF-8", {{"name", "caf\xC3\xA9"}}, "name=caf%C3%A9"},
      {"three-byte UTF-8", {{"\xE6\x97\xA5", "\xE6\x97\xA5"}}, "%E6%97%A5=%E6%97%A5"},
      {"control bytes", {{"c", std::string("a\n\r\t\x01\x7f", 6)}}, "c=a%0A%0D%09%01%7F"},
      {"NUL byte", {{"z", std::string("a\0b", 3)}}, "z=a%00b"},
      {"empty value", {{"device_token", ""}}, "device_token="},
      {"empty name", {{"", "v"}}, "=v"},
      {"fields keep their order",
       {{"device_token", "tok en"}, {"platform", "GCM"}, {"secretmessage", "s"}},
       "device_token=tok+en&platform=GCM&secretmessage=s"},
      {"repeated names stay", {{"a", "1"}, {"a", "2"}}, "a=1&a=2"},
      {"no fields", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeForm(c.form), c.expected) << c.what;
  }
}

}  // namespace
