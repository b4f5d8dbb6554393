// Targets through the studio against the recognition service's own target folder: ratings with
// their feature points and hints, records refused before anything is stored, and a target the
// running service recognises without a restart, and forgets once removed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "reco/signing.h"
#include "reco/target_store.h"
#include "reco/views.h"
#include "server/studio/reco_targets.h"
#include "tests/studio/studio_fixture.h"

using nlohmann::json;
using studio_test::Reply;
using studio_test::Session;
using studio_test::StudioServer;

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string posterPng(std::uint32_t seed = 31, int w = 480, int h = 360) {
  return text(reco::encodePng(reco::syntheticPicture(seed, w, h)));
}

// Uses UTC, not local time, because the scan counts are kept by UTC days. The ten characters of
// the date and the closing zero fit well into the 16 bytes.
std::string utcToday() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

// Makes a form with the picture as its single field. Tests append name, width and metadata to the
// returned list before they upload it.
httplib::MultipartFormDataItems picture(const std::string& bytes, const std::string& name = "poster.png") {
  return {{"image", bytes, name, name.ends_with(".png") ? "image/png" : "image/jpeg"}};
}

struct TargetStudio : ::testing::Test {
  // Allows uploads of 8 MiB, passes no target backend, and switches on the target folder that the
  // studio and the recognition service share.
  StudioServer srv{std::size_t{8} << 20, {}, true};
  Session alice;
  void SetUp() override {
    srv.addUser("alice");
    alice = srv.signIn("alice");
  }

  // A signed recognition query of a camera view of the picture; the ids it names.
  std::vector<std::string> recognise(const reco::GrayPicture& print) {
    // Opens the folder that the running server uses, so the key created below is one the service
    // can look up.
    auto store = reco::TargetStore::open(srv.targets());
    // The key is made by the first query and reused by the later ones. GoogleTest builds a new
    // fixture for each test, so no key passes from one test to another.
    if (keyId.empty()) std::tie(keyId, secret) = store->createClientKey("studio test");
    // The view is tilted and reduced to 0.6 of its size, so the service has to match a changed
    // picture and not the bytes that were uploaded.
    auto view = reco::renderView(print, {.tiltDeg = 15, .scale = 0.6}, 5);
    std::string path = "/vopa/qiro/api/reco/query";
    // The date comes from the real clock, not from the movable studio clock. The same string is
    // signed and sent, as are the path and the body bytes: changing one of them after signing
    // would break the signature.
    std::string date = reco::httpDate(std::time(nullptr));
    httplib::Headers headers{{"X-Qiro-Key", keyId}, {"X-Qiro-Date", date},
                             {"X-Qiro-Signature", reco::signRequest(secret, "POST", path, date, view.bytes)}};
    auto r = srv.client().Post(path, headers, text(view.bytes), "image/jpeg");
    // A failed query comes back as a single text in the list of ids, so that recognisedWithin can
    // show the reason in its failure message.
    if (!r || r->status != 200) return {"query failed: " + (r ? std::to_string(r->status) + " " + r->body : "no answer")};
    json reply = json::parse(r->body);
    std::vector<std::string> ids;
    for (const auto& result : reply["results"]) ids.push_back(result["id"]);
    return ids;
  }

  // Bounded wait for the service to follow the folder (it polls for new generations).
  ::testing::AssertionResult recognisedWithin(const reco::GrayPicture& print, const std::string& id, bool present,
                                              int seconds = 5) {
    // Lives outside the loop so that the answer of the last query is still there for the failure
    // message.
    std::vector<std::string> ids;
    // The sleep is the loop's step, so it comes after a query that did not settle the matter. The
    // steady clock keeps the limit correct if the wall clock is changed. The limit is tested
    // between queries only, so a query under way is not cut short.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      ids = recognise(print);
      // One condition serves both directions: with present true it waits until the id is named,
      // with false until it is no longer named.
      if ((std::find(ids.begin(), ids.end(), id) != ids.end()) == present) return ::testing::AssertionSuccess();
    }
    std::string named;
    for (const auto& i : ids) named += " " + i;
    return ::testing::AssertionFailure() << "the last query named:" << (named.empty() ? " nothing" : named);
  }

  std::string keyId, secret;
};

TEST_F(TargetStudio, RatingsCarryTheFeaturePointsAndAHintWhenWeak) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    int maxStars;      // the rating is at most this
    const char* hint;  // the hint starts with this; "" for none
  };
  // 480 x 360 bytes, one per pixel, all of the same grey.
  reco::GrayPicture flat{480, 360, std::vector<std::uint8_t>(480 * 360, 128)};
  // The last row has a null hint, which is never read, because rows with a status other than 200
  // leave the loop before the rating is parsed.
  std::vector<Case> cases = {
      {"a textured print", posterPng(), 200, 5, ""},
      {"a flat grey picture", text(reco::encodePng(flat)), 200, 0, "no corners"},
      {"a print too small to recognise", posterPng(31, 200, 150), 200, 2, "too small"},
      {"bytes that are no picture", std::string("\x89PNG\r\n\x1a\n garbage", 17), 422, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = srv.upload("/api/targets/rate", picture(c.bytes), alice);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) continue;
    json rating = json::parse(r.body);
    EXPECT_LE(rating["stars"].get<int>(), c.maxStars);
    std::string hint = rating["hint"];
    // A row with a hint checks only how the text begins, so the rest of the wording may change. A
    // row without one must earn at least 3 stars, which for the textured print leaves 3 to 5.
    if (*c.hint) {
      EXPECT_EQ(hint.rfind(c.hint, 0), 0u) << hint;
    } else {
      EXPECT_GE(rating["stars"].get<int>(), 3) << hint;
    }
    // Every point the rating counted is drawn, and lies on the picture.
    ASSERT_EQ(rating["points"].size(), rating["features"].get<std::size_t>());
    for (const auto& p : rating["points"]) {
      // The lower limit leaves half a pixel of room: a point at -0.4 passes, one at -0.6 does not.
      EXPECT_GE(p[0].get<double>(), -0.5);
      EXPECT_LE(p[0].get<double>(), rating["width"].get<double>());
      EXPECT_GE(p[1].get<double>(), -0.5);
      EXPECT_LE(p[1].get<double>(), rating["height"].get<double>());
    }
  }
}

TEST_F(TargetStudio, AnAddedTargetIsRecognisedWithoutARestartAndForgottenWhenRemoved) {
  // The picture is kept beside its PNG form, because the upload needs the file while recognise
  // renders its camera views from the pixels.
  reco::GrayPicture print = reco::syntheticPicture(44, 480, 360);
  std::string png = text(reco::encodePng(print));
  // Kept as text and later compared as text, so the studio must return the record character for
  // character, with its key order and number forms.
  std::string record =
      R"({"bundleAndroid":"https://cdn.example/spring.png","transx":0,"transy":0,"transz":0,"rotx":0,"roty":0,)"
      R"("rotz":0,"scale":1,"animation":0,"weblink":"https://shop.example","couponLink":"","tel":""})";

  // A record the app cannot read keeps the target out of the folder altogether.
  auto items = picture(png);
  // A field with an empty file name and type is sent as a plain form value, not as a file.
  items.push_back({"name", "spring", "", ""});
  items.push_back({"metadata", R"({"bundleAndroid":"https://cdn.example/spring.png","transx":"left"})", "", ""});
  Reply refused = srv.upload("/api/targets", items, alice);
  EXPECT_EQ(refused.status, 422) << refused.body;
  // Looks into the folder itself and not at a studio answer, so it shows that nothing was stored.
  EXPECT_TRUE(reco::TargetStore::open(srv.targets())->list().empty());

  // The form is built anew, so the refused metadata is not sent a second time beside the good one.
  items = picture(png);
  items.push_back({"name", "spring", "", ""});
  items.push_back({"widthCm", "29.7", "", ""});
  items.push_back({"metadata", record, "", ""});
  Reply added = srv.upload("/api/targets", items, alice);
  ASSERT_EQ(added.status, 201) << added.body;
  json target = json::parse(added.body);
  std::string id = target["id"];
  EXPECT_EQ(target["name"], "spring");
  // The form takes centimetres and the answer gives metres: 29.7 becomes 0.297.
  EXPECT_DOUBLE_EQ(target["widthM"].get<double>(), 0.297);
  EXPECT_EQ(target["metadata"], record);
  EXPECT_FALSE(target["ratingDetail"]["points"].empty());
  EXPECT_TRUE(recognisedWithin(print, id, true)) << "the running service did not pick up the new target";

  // Each query counted for the campaign, the recognitions also for the target (days in UTC).
  std::string today = utcToday();
  // A picture without the target adds a query with no result. If the print was recognised at the
  // first try, that makes 2 queries and 1 result, so the comparison below holds without depending
  // on how often the wait had to ask.
  recognise(reco::syntheticBackground(3, 640, 480));
  Reply scans = srv.send("GET", "/api/scans?from=" + today + "&to=" + today, "", "", &alice);
  ASSERT_EQ(scans.status, 200) << scans.body;
  json counts = json::parse(scans.body);
  EXPECT_EQ(counts["names"][id], "spring");
  std::int64_t campaignQueries = 0, campaignResults = 0, targetResults = 0;
  for (const auto& c : counts["counts"]) {
    // An empty target id marks the campaign's own rows, the others belong to single targets. The
    // comma joins both sums into the one statement that the condition governs. Rows are added up,
    // so the counts may be spread over several of them.
    if (c["targetId"] == "") campaignQueries += c["queries"].get<std::int64_t>(), campaignResults += c["results"].get<std::int64_t>();
    if (c["targetId"] == id) targetResults += c["results"].get<std::int64_t>();
  }
  EXPECT_GE(targetResults, 1);
  // The folder holds a single target, so each result of the campaign must be one of that target's.
  EXPECT_EQ(campaignResults, targetResults);
  EXPECT_GT(campaignQueries, campaignResults) << "the search of a background found nothing and still counts";

  // The same print again is a near-copy: refused with the service's reason, nothing added.
  Reply copy = srv.upload("/api/targets", items, alice);
  EXPECT_EQ(copy.status, 409) << copy.body;
  EXPECT_NE(copy.body.find("too similar"), std::string::npos) << copy.body;

  Reply removed = srv.send("DELETE", "/api/targets/" + id, "", "application/json", &alice);
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(recognisedWithin(print, id, false)) << "the removed target is still recognised";
  // The studio has to forget the target with the removal itself, so this is asked once, while the
  // recognition service was given time to follow.
  EXPECT_EQ(srv.send("GET", "/api/targets/" + id, "", "", &alice).status, 404);

  // Undo brings it back as it was, under its id, and the service recognises it again; only once.
  Reply restored = srv.send("POST", "/api/targets/" + id + "/restore", "{}", "application/json", &alice);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(json::parse(restored.body)["metadata"], record);
  EXPECT_TRUE(recognisedWithin(print, id, true)) << "the restored target is not recognised";
  // The first restore used up the removal, so there is nothing left to bring back and the answer
  // is the same as for an unknown id.
  EXPECT_EQ(srv.send("POST", "/api/targets/" + id + "/restore", "{}", "application/json", &alice).status, 404);
}

TEST_F(TargetStudio, ScanRangesAreDaysOfTheCalendarInOrder) {
  struct Case {
    const char* query;
    int status;
  };
  // An empty query is accepted, so both days have defaults. A range of one year passes and one of
  // six years does not. The 30th of February has the right form but is no day. The last row
  // decodes to a valid date followed by ' OR 1=1, so text after a date must be refused as well.
  for (const Case& c : std::vector<Case>{{"", 200},
                                         {"?from=2026-01-01&to=2026-12-31", 200},
                                         {"?from=2026-12-31&to=2026-01-01", 400},
                                         {"?from=2026-02-30&to=2026-03-01", 400},
                                         {"?from=2020-01-01&to=2026-01-01", 400},
                                         {"?from=yesterday", 400},
                                         {"?from=2026-01-01%27%20OR%201=1", 400}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(srv.send("GET", std::string("/api/scans") + c.query, "", "", &alice).status, c.status);
  }
}

TEST_F(TargetStudio, HostileIdsNameNoTarget) {
  // In the encoded forms %2f is a slash, %2e a dot and %00 a zero byte, so the second id decodes
  // to ../../qiro.db. Decoding must not turn an id into a path, and the answer is the plain 404 of
  // an id that does not exist.
  for (const char* id : {"..", "..%2f..%2fqiro.db", "a%00b", "%2e%2e"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(srv.send("GET", std::string("/api/targets/") + id + "/image", "", "", &alice).status, 404);
    EXPECT_EQ(srv.send("DELETE", std::string("/api/targets/") + id, "", "application/json", &alice).status, 404);
  }
}

}  // namespace
