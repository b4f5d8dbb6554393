/*
 * Seeds a running server's database and content folder with the demo feed, then reads it back the
 * way a client would: the feed as JSON, and the pictures through the URLs found in it. This ties
 * together the stored rows, the files on disk and the base URL given to the seeder, which must
 * agree for a picture to load. A second test seeds twice to show that the later run replaces the
 * earlier one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/images/codec.h"
#include "server/demo_seed.h"
#include "tests/server/support.h"

namespace {

using nlohmann::json;
using server_test::kSecret;
using server_test::TestServer;

TEST(DemoSeed, FillsTheFeedWithPublishedAndDraftItemsWhosePicturesTheServerServes) {
  TestServer srv;
  auto seed = server::seedDemo(srv.db(), srv.contentDir(), srv.server().baseUrl());
  EXPECT_EQ(seed.announcementIds.size(), 4u);
  // Each of the four announcements has a thumbnail and a content image, which makes eight files.
  EXPECT_EQ(seed.pictures.size(), 8u);

  auto version = json::parse(srv.post("/api/version", {{"secretmessage", kSecret}}).body);
  EXPECT_EQ(version["message"]["Version"]["Android"], "1.0.0");

  auto feed = json::parse(srv.post("/api/annoucements/listann", {{"secretmessage", kSecret}}).body);
  const json& ann = feed["message"]["ann"];
  ASSERT_EQ(ann.size(), 4u);
  int published = 0;
  std::set<std::string> lastSegments;
  std::vector<std::int64_t> ids;
  const std::string prefix = srv.server().baseUrl() + "/content/announcements/";
  for (const auto& element : ann) {
    const json& record = element["Annoucement"];
    ids.push_back(record["id"].get<std::int64_t>());
    // Drafts are part of the feed too and differ only in this flag, so the published ones are
    // counted here and must come to 3 of 4.
    if (record["published"] != 0) ++published;
    EXPECT_TRUE(record["title"].is_string());
    EXPECT_TRUE(record["content"].is_string());
    for (const char* key : {"thumbnail", "contentImage"}) {
      std::string url = record[key].get<std::string>();
      ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
      lastSegments.insert(url.substr(url.rfind('/') + 1));
      // raw takes a request target, so the scheme and host are cut off. The prefix check above
      // comes first because substr throws if the path is not found.
      auto reply = srv.raw("GET", url.substr(url.find(srv.basePath() + "/content/")));
      ASSERT_EQ(reply.status, 200) << url;
      EXPECT_EQ(reply.contentType, "image/png");
      // The span only views the reply's body, so reply has to stay alive while the picture is
      // decoded.
      auto picture = platform::images::decodePng(
          std::span(reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size()));
      ASSERT_TRUE(picture) << url << ": " << picture.error;
      // The key decides the expected size: 160 by 160 for a thumbnail, 640 by 360 for a content
      // image.
      bool thumbnail = std::string(key) == "thumbnail";
      EXPECT_EQ(picture.value->width, thumbnail ? 160 : 640);
      EXPECT_EQ(picture.value->height, thumbnail ? 160 : 360);
    }
  }
  EXPECT_EQ(published, 3);
  EXPECT_EQ(ann[0]["Annoucement"]["title"], "Welcome to QIRO");
  EXPECT_EQ(ann[3]["Annoucement"]["published"], 0);
  // The feed keeps the order in which the seeder reports its ids, which is why the first and
  // fourth items can be checked by index.
  EXPECT_EQ(ids, seed.announcementIds);
  // The app caches pictures under the URL's last segment: no two may share one.
  EXPECT_EQ(lastSegments.size(), 8u);
}

TEST(DemoSeed, SeedingAgainReplacesTheDemoFeed) {
  TestServer srv;
  // The first base ends in a slash and the second does not. Only URLs with the second base may
  // remain, with a single slash before "content".
  server::seedDemo(srv.db(), srv.contentDir(), "http://first/base/");
  server::seedDemo(srv.db(), srv.contentDir(), "http://second/base");
  auto items = srv.db().listAnnouncements();
  ASSERT_EQ(items.size(), 4u);
  for (const auto& item : items) EXPECT_EQ(item.thumbnail->rfind("http://second/base/content/announcements/", 0), 0u);
}

}  // namespace
