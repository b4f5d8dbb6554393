/*
 * Starts content servers on the local machine and checks them from outside, through their replies,
 * their database and their log. Most tests construct a TestServer of their own, fill its database,
 * send requests and compare the parsed JSON, so no test depends on rows left by another. Requests
 * sent with post() name a path below the base path and are encoded as a form, while postRaw() and
 * raw() take the full target, for wrong paths, query strings and other content types. The form and
 * secret helpers are also called directly, and the lifecycle tests handle starting, stopping and
 * failing to start.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <chrono>

#include "server/form.h"
#include "tests/server/support.h"

namespace {

using nlohmann::json;
using server_test::Form;
using server_test::kSecret;
using server_test::TestServer;

// Paths below the base path. The spelling "annoucements" is the route's own: the unknown-route
// test expects 404 for "announcements".
const char* kEndpoints[] = {"/api/version", "/api/push/register", "/api/annoucements/listann"};

TEST(ServerApi, VersionReplyHoldsTheMinimumVersionOfEveryPlatformSet) {
  TestServer srv;
  srv.db().setVersion("Android", "1.2.0");
  srv.db().setVersion("iOS", "1.1");
  auto reply = srv.post("/api/version", {{"secretmessage", kSecret}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  // Both sides are parsed, so the order of the keys and the spacing do not matter.
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"message":{"Version":{"Android":"1.2.0","iOS":"1.1"}}})"));
}

TEST(ServerApi, VersionReplyWithoutAnyVersionSetLetsEveryAppThrough) {
  TestServer srv;
  auto reply = srv.post("/api/version", {{"secretmessage", kSecret}});
  ASSERT_EQ(reply.status, 200);
  // With no version stored, the reply still names Android, with "0" as its minimum.
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"message":{"Version":{"Android":"0"}}})"));
}

TEST(ServerApi, VersionReplyNamesAndroidAlsoWhenOnlyOtherPlatformsAreSet) {
  TestServer srv;
  srv.db().setVersion("iOS", "2.0");
  auto reply = srv.post("/api/version", {{"secretmessage", kSecret}});
  // The "0" for Android is added to the stored platforms and does not replace them.
  EXPECT_EQ(json::parse(reply.body)["message"]["Version"], json::parse(R"({"Android":"0","iOS":"2.0"})"));
}

struct SecretCase {
  const char* name;
  std::string target;  // "" : the endpoint itself
  std::string body;
  std::string contentType = "application/x-www-form-urlencoded";
};

TEST(ServerApi, EveryEndpointRefusesAMissingOrWrongSecret) {
  TestServer srv;
  std::string secret = kSecret;
  // Differs from the secret in its last character alone, so a comparison that stops early would
  // accept it. This needs a secret of 32 characters: one ending in '0' gets '1', any other gets
  // '0'.
  std::string wrongLastChar = secret.substr(0, 31) + (secret[31] == '0' ? "1" : "0");
  std::string upper = secret;
  // The cast matters because toupper is undefined for negative char values. The case also needs a
  // lower-case letter in the secret, or the result would be the secret itself.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const SecretCase cases[] = {
      {"no body", "", ""},
      {"other fields only", "", "device_token=abc&platform=GCM"},
      {"empty secret", "", "secretmessage="},
      {"wrong last character", "", "secretmessage=" + wrongLastChar},
      {"prefix of the secret", "", "secretmessage=" + secret.substr(0, 16)},
      {"secret with a character more", "", "secretmessage=" + secret + "0"},
      {"upper-case secret", "", "secretmessage=" + upper},
      {"secret only in the query string", "?secretmessage=" + secret, ""},
      {"secret in a JSON body", "", "{\"secretmessage\":\"" + secret + "\"}", "application/json"},
      {"form body sent as plain text", "", "secretmessage=" + secret, "text/plain"},
  };
  // Ten cases for each of the three endpoints. Each reply is the same 403, so it does not tell a
  // missing secret from a wrong one.
  for (const char* endpoint : kEndpoints) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(endpoint) + ": " + c.name);
      auto reply = srv.postRaw(srv.basePath() + endpoint + c.target, c.body, c.contentType);
      EXPECT_EQ(reply.status, 403);
      EXPECT_EQ(json::parse(reply.body), json::parse(R"({"error":"forbidden"})"));
    }
  }
  // One of the cases sends a token and a platform without the secret, so an empty table shows that
  // the refusal comes before anything is stored.
  EXPECT_TRUE(srv.db().listPushTokens().empty());
}

TEST(ServerApi, TheSecretIsAcceptedInAnyFieldPosition) {
  TestServer srv;
  // The content type carries a charset parameter, which must not stop the body from being read as
  // a form.
  auto reply = srv.postRaw(srv.basePath() + "/api/version", "a=1&secretmessage=" + std::string(kSecret) + "&b=2",
                           "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(reply.status, 200);
}

// An empty secret matches nothing, not even an empty value. The value with a zero byte is built
// with its length, since a plain literal would end after "a"; its first difference from "abc" is
// that byte.
TEST(SecretCheck, MatchesOnlyTheExactSecret) {
  struct Case {
    std::optional<std::string> presented;
    std::string secret;
    bool matches;
  } cases[] = {
      {"abc", "abc", true},      {"abd", "abc", false},  {"ab", "abc", false},     {"abcd", "abc", false},
      {"", "abc", false},        {std::nullopt, "abc", false}, {"", "", false},   {std::nullopt, "", false},
      {std::string("a\0c", 3), "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::secretMatches(c.presented, c.secret), c.matches)
        << (c.presented ? *c.presented : "(absent)") << " vs " << c.secret;
  }
}

// A body is split at '&' and at the first '=' before it is decoded, so "k%3D=v%26w" gives the key
// "k=" and the value "v&w", and "a=1=2" keeps "1=2". Broken escapes such as "%zz" and "%4" stay as
// they are, an empty part between two '&' is dropped, and a name without '=' gets an empty value.
TEST(FormBody, DecodesPairsInOrder) {
  struct Case {
    std::string body;
    server::FormFields fields;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=x+y%21", {{"a", "x y!"}}},
      {"k%3D=v%26w", {{"k=", "v&w"}}},
      {"a=%zz&b=%4", {{"a", "%zz"}, {"b", "%4"}}},
      {"flag&&c=", {{"flag", ""}, {"c", ""}}},
      {"", {}},
      {"a=1=2", {{"a", "1=2"}}},
      {"t=%C3%A9", {{"t", "\xC3\xA9"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(server::parseForm(c.body), c.fields) << c.body;
  auto fields = server::parseForm("a=first&a=second");
  // Of two fields with the same name, the first one counts.
  EXPECT_EQ(server::formField(fields, "a"), "first");
  EXPECT_EQ(server::formField(fields, "b"), std::nullopt);
}

TEST(ServerApi, PushRegistrationStoresTheTokenAndTheAdminListMasksIt) {
  TestServer srv;
  const std::string token = "fcm:APA91bHun4MxP5egoKMwt2KZFBaFUH-1RYqx";
  auto reply =
      srv.post("/api/push/register", {{"device_token", token}, {"platform", "GCM"}, {"secretmessage", kSecret}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_TRUE(json::parse(reply.body).contains("message"));
  EXPECT_TRUE(srv.db().hasPushToken(token));

  // Registering the same token again updates its row instead of adding one.
  srv.post("/api/push/register", {{"device_token", token}, {"platform", "APNS"}, {"secretmessage", kSecret}});
  auto rows = srv.db().listPushTokens();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].platform, "APNS");
  // The mask keeps the part up to the colon and puts an ellipsis for the rest; the full length is
  // reported separately.
  EXPECT_EQ(rows[0].maskedToken, "fcm:…");
  EXPECT_EQ(rows[0].tokenLength, token.size());

  // The command-line tool opens the same database file while the server is still running.
  auto list = server_test::runCli({"list-push-tokens", "--db", srv.dbPath().string()});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("fcm:…"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find(token.substr(0, 8)), std::string::npos) << list.out;

  for (const auto& line : srv.logLines()) {
    // The first four characters, "fcm:", are left out of the search, so the part of the token that
    // identifies a device is what must not appear.
    EXPECT_EQ(line.find(token.substr(4)), std::string::npos) << line;
    EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

TEST(ServerApi, PushRegistrationWithoutATokenOrPlatformIsABadRequest) {
  TestServer srv;
  // Each form has the right secret, so the refusal is about the fields: a token that is absent,
  // empty or 5000 characters long, and a platform that is absent or has spaces.
  const Form forms[] = {
      {{"platform", "GCM"}, {"secretmessage", kSecret}},
      {{"device_token", ""}, {"platform", "GCM"}, {"secretmessage", kSecret}},
      {{"device_token", std::string(5000, 'x')}, {"platform", "GCM"}, {"secretmessage", kSecret}},
      {{"device_token", "tok"}, {"secretmessage", kSecret}},
      {{"device_token", "tok"}, {"platform", "G C M"}, {"secretmessage", kSecret}},
  };
  for (const auto& form : forms) {
    auto reply = srv.post("/api/push/register", form);
    // Cut to 60 characters so that a failure does not print the 5000-character token.
    EXPECT_EQ(reply.status, 400) << server_test::encodeForm(form).substr(0, 60);
    EXPECT_TRUE(json::parse(reply.body).contains("error"));
  }
  EXPECT_TRUE(srv.db().listPushTokens().empty());
}

TEST(ServerApi, FeedCarriesEveryAnnouncementNewestFirstWithTheSevenFields) {
  TestServer srv;
  auto first = srv.db().addAnnouncement({.title = "First", .content = "One", .thumbnail = "http://h/t1.png",
                                         .contentImage = "http://h/c1.png", .published = 1});
  // Published is 0 here, yet the entry is expected in the feed: the server passes the flag on and
  // leaves the filtering to the reader of the feed.
  auto draft = srv.db().addAnnouncement({.title = "Draft", .published = 0});
  auto last = srv.db().addAnnouncement({.title = std::nullopt, .content = "Three", .published = 1});

  auto reply = srv.post("/api/annoucements/listann", {{"secretmessage", kSecret}});
  ASSERT_EQ(reply.status, 200);
  json feed = json::parse(reply.body);
  const json& ann = feed["message"]["ann"];
  ASSERT_TRUE(ann.is_array());
  ASSERT_EQ(ann.size(), 3u);

  std::vector<std::int64_t> ids;
  for (const auto& element : ann) {
    // Each element is an object with a single key that wraps the actual record.
    ASSERT_EQ(element.size(), 1u);
    const json& record = element.at("Annoucement");
    ASSERT_EQ(record.size(), 7u) << record.dump();
    for (const char* key : {"title", "content", "thumbnail", "contentImage"}) {
      EXPECT_TRUE(record.at(key).is_string() || record.at(key).is_null()) << key;
    }
    EXPECT_TRUE(record.at("id").is_number_integer());
    EXPECT_TRUE(record.at("published").is_number_integer());
    EXPECT_TRUE(std::regex_match(record.at("created_on").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    ids.push_back(record.at("id").get<std::int64_t>());
  }
  // The reverse of the order in which they were added. The entries are added right after one
  // another and created_on has whole seconds only, so the order has to hold for equal times too.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{last, draft, first}));

  const json& newest = ann[0]["Annoucement"];
  // A title that was never set arrives as null, not as an empty string.
  EXPECT_TRUE(newest["title"].is_null());
  EXPECT_EQ(newest["content"], "Three");
  EXPECT_TRUE(newest["thumbnail"].is_null());
  EXPECT_EQ(ann[1]["Annoucement"]["published"], 0);
  const json& oldest = ann[2]["Annoucement"];
  EXPECT_EQ(oldest["title"], "First");
  EXPECT_EQ(oldest["thumbnail"], "http://h/t1.png");
  EXPECT_EQ(oldest["contentImage"], "http://h/c1.png");
  EXPECT_EQ(oldest["published"], 1);
}

TEST(ServerApi, AnEmptyFeedIsAnEmptyList) {
  TestServer srv;
  auto reply = srv.post("/api/annoucements/listann", {{"secretmessage", kSecret}});
  // The "ann" key stays, with an empty list, so a client can loop over it without a special case.
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"message":{"ann":[]}})"));
}

TEST(ServerApi, UnknownRoutesAnswer404WithAJsonBody) {
  TestServer srv;
  // These include a real route without the base path, one with a slash at the end and the base
  // path alone. The right secret is sent each time, so the 404 comes from the path.
  const char* posts[] = {"/vopa/qiro/api/nothing", "/api/version", "/vopa/qiro/api/version/", "/vopa/qiro",
                         "/vopa/qiro/api/announcements/listann", "/"};
  for (const char* target : posts) {
    auto reply = srv.postRaw(target, "secretmessage=" + std::string(kSecret), "application/x-www-form-urlencoded");
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(json::parse(reply.body), json::parse(R"({"error":"not found"})")) << target;
  }
  for (const char* target : {"/", "/vopa/qiro", "/favicon.ico", "/vopa/qiro/contents/x"}) {
    auto reply = srv.raw("GET", target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.contentType, "application/json") << target;
  }
  auto del = srv.raw("DELETE", "/vopa/qiro/api/version");
  // The exact status is left open for this method; what counts is an error status with a JSON
  // body.
  EXPECT_GE(del.status, 400);
  EXPECT_TRUE(json::parse(del.body).contains("error"));
}

TEST(ServerApi, OversizedBodiesAreRefusedWithAJsonBody) {
  TestServer srv;
  // The secret is right and stands first, so only the 70000 bytes of padding can cause the
  // refusal.
  std::string body = "secretmessage=" + std::string(kSecret) + "&pad=" + std::string(70000, 'a');
  auto reply = srv.postRaw("/vopa/qiro/api/version", body, "application/x-www-form-urlencoded");
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"error":"payload too large"})"));
}

TEST(ServerApi, ApiEndpointsAnswerOnlyPost) {
  TestServer srv;
  auto reply = srv.raw("GET", "/vopa/qiro/api/version");
  // The path exists, so a wrong method gives 405 and names the allowed one, where an unknown path
  // would give 404.
  EXPECT_EQ(reply.status, 405);
  EXPECT_NE(reply.headers.find("Allow: POST"), std::string::npos);
}

TEST(ServerApi, EachRequestIsLoggedWithMethodPathAndStatusOnly) {
  TestServer srv;
  // A line is written once its reply has gone out, so the client may see the reply first; each
  // request waits for its line.
  auto awaitLines = [&](std::size_t count) {
    auto lines = srv.logLines();
    for (int i = 0; i < 200 && lines.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = srv.logLines();
    }
    return lines;
  };
  srv.post("/api/version", {{"secretmessage", kSecret}});
  awaitLines(1);
  // The secret stands in the query string, and the line expected below ends at the path, so the
  // query must not reach the log.
  srv.postRaw("/vopa/qiro/api/version?secretmessage=" + std::string(kSecret), "", "application/x-www-form-urlencoded");
  awaitLines(2);
  srv.raw("GET", "/vopa/qiro/content/nothing.png");
  auto lines = awaitLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "POST /vopa/qiro/api/version 200");
  EXPECT_EQ(lines[1], "POST /vopa/qiro/api/version 403");
  EXPECT_EQ(lines[2], "GET /vopa/qiro/content/nothing.png 404");
}

TEST(ServerApi, AnotherBasePathMovesEveryRoute) {
  // The empty base puts the routes at the root. post() adds the server's base itself, so the same
  // call fits both rounds.
  for (std::string base : {"/other", ""}) {
    TestServer srv(base);
    EXPECT_EQ(srv.server().baseUrl(), "http://127.0.0.1:" + std::to_string(srv.server().port()) + base);
    EXPECT_EQ(srv.post("/api/version", {{"secretmessage", kSecret}}).status, 200) << base;
    if (!base.empty()) {
      auto old = srv.postRaw("/vopa/qiro/api/version", "secretmessage=" + std::string(kSecret),
                             "application/x-www-form-urlencoded");
      EXPECT_EQ(old.status, 404);
    }
  }
}

TEST(ContentServerLifecycle, RefusesToStartWithoutASecretOrDatabase) {
  server_test::TempDir dir;
  // Only the database path is given, and the error has to name the secret as what is missing.
  server::ContentServer noSecret({.dbPath = (dir / "a.db").string()});
  EXPECT_FALSE(noSecret.start());
  EXPECT_NE(noSecret.error().find("secret"), std::string::npos);

  server::ContentServer noContent(
      {.dbPath = (dir / "a.db").string(), .contentDir = (dir / "missing").string(), .secret = kSecret});
  EXPECT_FALSE(noContent.start());
  EXPECT_NE(noContent.error().find("content folder"), std::string::npos);

  // The folders above the database file do not exist, and start() is expected to fail instead of
  // creating them.
  server::ContentServer badDb({.dbPath = (dir / "no/such/folder/a.db").string(), .secret = kSecret});
  EXPECT_FALSE(badDb.start());
  EXPECT_FALSE(badDb.error().empty());
}

TEST(ContentServerLifecycle, StopsAndStartsAgainOnANewPort) {
  TestServer srv;
  EXPECT_TRUE(srv.server().running());
  srv.server().stop();
  EXPECT_FALSE(srv.server().running());
  // A stopped server reports port 0, so the old number cannot be mistaken for a live one.
  EXPECT_EQ(srv.server().port(), 0);
  ASSERT_TRUE(srv.server().start()) << srv.server().error();
  EXPECT_GT(srv.server().port(), 0);
  // The request goes out after the restart, so it also shows that the helper uses the current port
  // and not the first one.
  EXPECT_EQ(srv.post("/api/version", {{"secretmessage", kSecret}}).status, 200);
}

TEST(ContentServerLifecycle, APortInUseIsReported) {
  TestServer first;
  server_test::TempDir dir;
  // It has a database of its own and a secret, so the port that `first` still holds is the one
  // thing that can stop it.
  server::ContentServer second({.dbPath = (dir / "b.db").string(), .port = first.server().port(), .secret = kSecret});
  EXPECT_FALSE(second.start());
  EXPECT_NE(second.error().find("cannot listen"), std::string::npos);
}

}  // namespace
