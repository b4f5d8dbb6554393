/*
 * Checks the helper functions of the start-up screen and the content code directly, with no app,
 * scene or server. Most tests are tables of input and expected result, so a new rule is usually
 * one more row. The version functions form a chain: readMinimumVersion takes the minimum out of a
 * reply, and checkVersion compares the installed version with it. They fail differently: a reply
 * without a usable version gives nullopt, while a version text that is not made of numbers throws.
 */
#include "shell/QIROUtility.h"
#include "shell/splashController.h"
#include "platform/net/http.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Missing positions count as 0, so 1.2 equals 1.2.0 but 1.0 is below 1.0.0.0.1. Pieces compare as
// numbers, so 1.10 is above 1.9. Signs and spaces around a piece are accepted, and both ends of
// the 32-bit range still fit.
TEST(CheckVersion, ComparesNumbersPositionByPosition) {
  struct Case { const char* app; const char* min; bool upToDate; } cases[] = {
      {"1.2", "1.2.0", true},   {"1.10", "1.9", true},   {"1.2.3", "1.3", false}, {"2", "1.9.9", true},
      {"1.0", "1.0.1", false},  {"1.0.0", "1.0.0", true}, {" 1 . 2 ", "1.2", true}, {"+1.2", "1.-2", true},
      {"1.0", "1.0.0.0.1", false}, {"0.9", "-1", true},
      {"2147483647", "2147483646", true}, {"-2147483648", "0", false},
  };
  for (auto& c : cases) EXPECT_EQ(splashController::checkVersion(c.app, c.min), c.upToDate) << c.app << " vs " << c.min;
}

TEST(CheckVersion, PiecesThatAreNoNumbersGiveNoDecision) {
  // 2147483648 and -2147483649 lie one step outside the 32-bit range and are refused instead of
  // wrapping round. A trailing or doubled dot leaves a piece without digits, which is refused as
  // well.
  const char* bad[] = {"1.2.", "1.2-beta", "", "1..2", ".1", "a", "1.2147483648", "1.-2147483649", "1.+-2", "1.0x10", "1. 2 3"};
  for (const char* m : bad) EXPECT_THROW(splashController::checkVersion("1.2", m), std::invalid_argument) << m;
  EXPECT_THROW(splashController::checkVersion("1.x", "1.0"), std::invalid_argument);
}

TEST(VersionReply, MinimumVersionFromTheReplyShape) {
  // Numbers become text, 2 as "2" and 1.5 as "1.5", and extra members are ignored. Key names are
  // case-sensitive, and an object packed into a string is not unpacked.
  struct Case { const char* body; std::optional<std::string> version; } cases[] = {
      {R"({"message":{"Version":{"Android":"1.4.0"}}})", "1.4.0"},
      {R"({"message":{"Version":{"Android":2}}})", "2"},
      {R"({"message":{"Version":{"Android":"2"}}})", "2"},
      {R"({"message":{"Version":{"Android":1.5},"x":1},"y":[]})", "1.5"},
      {R"({"message":{"Version":{"iOS":"1.0"}}})", std::nullopt},
      {R"({"message":{"Version":{"Android":null}}})", std::nullopt},
      {R"({"message":"{\"Version\":{\"Android\":\"1.0\"}}"})", std::nullopt},
      {R"({"message":{"Version":"1.0"}})", std::nullopt},
      {R"({"Message":{"Version":{"Android":"1"}}})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(splashController::readMinimumVersion(c.body), c.version) << c.body;
}

TEST(FormBody, PushRegistrationFieldsInOrderAndEscaped) {
  // Fields keep the order given. The é is escaped byte by byte in UTF-8, as %C3%A9.
  std::string body = platform::http::encodeForm(
      {{"device_token", "a b&c=d+é\x01"}, {"platform", "GCM"}, {"secretmessage", "0123abcd"}});
  EXPECT_EQ(body, "device_token=a+b%26c%3Dd%2B%C3%A9%01&platform=GCM&secretmessage=0123abcd");
}

TEST(Formats, N0GroupsDigits) {
  EXPECT_EQ(formatN0(0), "0");
  // Rounds to a whole number first, so 99.6 gains a digit.
  EXPECT_EQ(formatN0(99.6), "100");
  EXPECT_EQ(formatN0(1234567), "1,234,567");
}

TEST(CheckExtension, ClassifiesByTheLastSegmentsExtension) {
  using CT = QIROUtility::ContentType;
  // Extensions match in lower case only. A query stays part of the extension, so jpg?size=2 is
  // unknown, and a dot in a folder name does not count.
  struct Case { std::optional<std::string_view> url; CT type; } cases[] = {
      {"http://h/a/photo.jpg", CT::image}, {"http://h/a/photo.png", CT::image}, {"http://h/a/photo.JPG", CT::unknown},
      {"http://h/clip.3g2", CT::video},    {"http://h/clip.mp4", CT::unknown},  {"http://h/m.glb", CT::model},
      {"http://h/m.glb?v=2", CT::unknown}, {"http://h/photo.jpg?size=2", CT::unknown}, {"http://h/file.", CT::unknown},
      {"http://h/folder.old/file", CT::unknown}, {"", CT::unknown}, {std::nullopt, CT::unknown}, {"photo.png", CT::image},
  };
  for (auto& c : cases) EXPECT_EQ(QIROUtility::CheckExtension(c.url), c.type) << (c.url ? *c.url : "(absent)");
  // The explicit length of 6 keeps the zero byte inside the view; without it the text would end
  // after "a".
  EXPECT_THROW(QIROUtility::CheckExtension(std::string_view("a\0.jpg", 6)), std::invalid_argument);
}
