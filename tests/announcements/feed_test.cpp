// Reading the announcement feed reply into records.
#include "announcements/AnnouncementItem.h"
#include "app_fixture.h"

#include <gtest/gtest.h>

using anntest::feed;
using anntest::Record;

namespace {

// Takes the id as raw JSON, so the same helper makes the number 12 and the quoted 12 that the
// order test compares.
Record withId(std::string id) {
  Record r;
  r.id = std::move(id);
  return r;
}

}  // namespace

// Numbers and strings follow the same decimal rule, so 12 and its quoted form agree. Blanks around
// the digits and a leading plus are accepted in a string, while 2147483648, one past the largest
// value, gives nothing instead of wrapping.
TEST(FeedInteger, TextFormParsedAsA32BitDecimal) {
  struct Case {
    const char* json;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"12", 12},           {"\"12\"", 12},        {"\" +12 \"", 12},      {"\"\\t-7\\n\"", -7},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},                 {"\"-2147483649\"", std::nullopt},
      {"\"99999999999999999999999\"", std::nullopt},
      {"12.5", std::nullopt},  {"\"12a\"", std::nullopt}, {"\"0x10\"", std::nullopt}, {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt}, {"\"1 2\"", std::nullopt}, {"true", std::nullopt},    {"null", std::nullopt},
      {"[1]", std::nullopt},   {"{\"a\":1}", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = platform::Json::parse(c.json);
    // Each input must be valid JSON, so an empty result comes from feedInteger and not from the
    // parser.
    ASSERT_TRUE(v);
    EXPECT_EQ(feedInteger(*v), c.want);
  }
}

TEST(Feed, RecordsKeepTheReplyOrderWithDuplicatesUnpublishedAndNulls) {
  // Each record departs from the defaults in a few fields, so a null, an unpublished state or a
  // quoted number can be checked at its own position in the list.
  Record a = withId("12");
  a.title = std::nullopt;
  a.published = "0";
  Record b = withId("\"12\"");
  b.thumbnail = "http://h/t.png";
  b.published = "-3";
  Record c = withId("3");
  c.content = std::nullopt;
  c.created_on = std::nullopt;
  c.contentImage = "http://h/i.png";
  c.published = "\"1\"";
  std::string why;
  auto items = parseAnnouncementFeed(feed({a, b, c}), &why);
  ASSERT_TRUE(items) << why;
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].id, 12);
  EXPECT_EQ((*items)[1].id, 12) << "\"12\" and 12 give the same id";
  EXPECT_EQ((*items)[2].id, 3);
  EXPECT_FALSE((*items)[0].title.has_value());
  EXPECT_EQ((*items)[0].published, 0) << "unpublished records stay in the list";
  EXPECT_EQ((*items)[1].published, -3);
  EXPECT_EQ((*items)[1].thumbnail, std::optional<std::string>("http://h/t.png"));
  EXPECT_FALSE((*items)[2].content.has_value());
  EXPECT_FALSE((*items)[2].created_on.has_value());
  EXPECT_EQ((*items)[2].contentImage, std::optional<std::string>("http://h/i.png"));
  EXPECT_EQ((*items)[2].published, 1);
}

TEST(Feed, OtherKeysAreIgnoredAndAnEmptyListIsAList) {
  auto items = parseAnnouncementFeed(R"({"extra":1,"message":{"x":[],"ann":[]}})");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  std::string withExtra = feed({Record{}});
  // The text holds one record, so the first "id" found is its key, and the foreign key goes in
  // front of it inside the record.
  withExtra.insert(withExtra.find("\"id\""), "\"colour\":\"red\",");
  EXPECT_TRUE(parseAnnouncementFeed(withExtra));
}

TEST(Feed, AReplyThatBreaksTheShapeIsRefusedAsAWhole) {
  // Both helpers leave the other fields at their defaults, so the named key is the sole reason for
  // a refusal. The id 4294967296 is 2 to the 32nd and would turn into 0 if it were cut to 32 bits.
  auto lacking = [](const char* key) { return Record{.omit = {key}}; };
  auto rawValue = [](const char* key, const char* json) { return Record{.raw = {{key, json}}}; };
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty body", ""},
      {"no JSON", "<html>500</html>"},
      {"an array", "[]"},
      {"message is a string holding the payload", R"({"message":"{\"ann\":[]}"})"},
      {"no message", R"({"ann":[]})"},
      {"ann is an object", R"({"message":{"ann":{}}})"},
      {"element is no object", R"({"message":{"ann":[1]}})"},
      {"record spelled the usual way", R"({"message":{"ann":[{"Announcement":{}}]}})"},
      {"third of five lacks created_on", feed({Record{}, Record{}, lacking("created_on"), Record{}, Record{}})},
      {"lacks id", feed({lacking("id")})},
      {"lacks published", feed({lacking("published")})},
      {"lacks thumbnail", feed({lacking("thumbnail")})},
      {"title is a number", feed({rawValue("title", "5")})},
      {"content is an object", feed({rawValue("content", "{}")})},
      {"id is a real", feed({rawValue("id", "12.5")})},
      {"id out of range", feed({rawValue("id", "4294967296")})},
      {"published is null", feed({rawValue("published", "null")})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    // One bad record refuses the reply: in the case with five, the four good ones are not returned
    // either.
    EXPECT_FALSE(parseAnnouncementFeed(c.body, &why));
    EXPECT_FALSE(why.empty());
  }
}
