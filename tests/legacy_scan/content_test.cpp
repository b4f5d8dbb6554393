// The classic scanner's scan and unscan on the virtual clock, stay-on-screen content, the
// download tasks with the panel's progress text, the consent question and the video file cache.
#include "legacy_fixture.h"

#include "content/file_cache.h"
#include "platform/files/files.h"
#include "platform/math/euler.h"
#include "platform/media/video_player.h"
#include "platform/render/components.h"
#include "scan/RotatableContentController.h"

#include <glm/gtc/quaternion.hpp>

#include <filesystem>
#include <fstream>

using legacytest::LegacyFixture;
using platform::Json;

namespace {

bool near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-2f) { return glm::length(a - b) < eps; }

}  // namespace

TEST(ProgressText, IsAWholePercentage) {
  EXPECT_EQ(cloudTrackableEventHandler::progressText(0.256f), "Download Progress : 26%");
  EXPECT_EQ(cloudTrackableEventHandler::progressText(0), "Download Progress : 0%");
  EXPECT_EQ(cloudTrackableEventHandler::progressText(1), "Download Progress : 100%");
}

TEST_F(LegacyFixture, APictureIsScannedWithProgressTextAndItsButtonsAndUnscannedOnLost) {
  open();
  servePicture("/c/pic.png", 64, 0.02);
  const std::string url = server.url("/c/pic.png");
  scan(record(url, {{"tel", Json("+41 44 000")}, {"weblink", Json("https://w.example")}, {"couponLink", Json("  ")}}));
  const double found = when("tracking found \"poster\"");
  ASSERT_GE(found, 0);
  EXPECT_TRUE(has("vibrate"));
  EXPECT_TRUE(has("log info Trackable poster found"));
  run(3.0);
  EXPECT_GE(countStarting("text Canvas/MessagePanel/Text \"Download Progress : "), 1u);
  EXPECT_TRUE(has("show Canvas/LoadingCloud"));
  EXPECT_TRUE(has("hide Canvas/LoadingCloud"));
  ASSERT_TRUE(handler().testGO);
  EXPECT_EQ(handler().testGO->transform().parent(), &find("ImageTarget")->transform());
  EXPECT_EQ(handler().msgStatus, QIROUtility::MessageStatus::nostatus);
  EXPECT_FALSE(shown("Canvas/MessagePanel"));
  EXPECT_EQ(countStarting("spawn ImageTarget/LegacyImageContent "), 1u);

  // The row: share 0.5 s after the reveal starts, then call and web link 0.1 s apart; the blank
  // coupon stays hidden.
  const double shown0 = when("show Canvas/CallToActionPanel");
  const double share = when("show Canvas/CallToActionPanel/ShareButton");
  const double call = when("show Canvas/CallToActionPanel/CallButton");
  const double web = when("show Canvas/CallToActionPanel/WebLinkButton");
  EXPECT_NEAR(share - shown0, 0.5, 0.02);
  EXPECT_NEAR(call - share, 0.1, 0.02);
  EXPECT_NEAR(web - call, 0.1, 0.02);
  EXPECT_FALSE(shown("Canvas/CallToActionPanel/CouponButton"));
  EXPECT_EQ(requestsFor("/c/pic.png"), 1u);

  camera().trackingLost("poster");
  run(0.1);
  EXPECT_TRUE(has("log info Trackable poster lost"));
  EXPECT_EQ(countStarting("destroy ImageTarget/LegacyImageContent"), 1u);
  EXPECT_FALSE(shown("Canvas/CallToActionPanel"));
  EXPECT_FALSE(shown("Canvas/CallToActionPanel/ShareButton"));

  // Found again: pictures are never cached, so it is fetched again.
  camera().trackingFound("poster");
  run(3.0);
  EXPECT_EQ(requestsFor("/c/pic.png"), 2u);
  EXPECT_EQ(countStarting("spawn ImageTarget/LegacyImageContent "), 2u);
}

TEST_F(LegacyFixture, AFoundEventWithoutAUsableRecordChangesNothingAndDoesNotVibrate) {
  struct Case {
    const char* what;
    std::string metadata;
  };
  const Case cases[] = {
      {"no JSON object", "[1, 2]"},
      {"no dmid", record("http://127.0.0.1:1/a.png", {}, {"dmid"})},
      {"a dmid that is no integer", record("http://127.0.0.1:1/a.png", {{"dmid", Json("seven")}})},
      {"no bundleAndroid", record("http://127.0.0.1:1/a.png", {}, {"bundleAndroid"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timed.clear();
    open();
    scan(c.metadata);
    run(0.5);
    EXPECT_FALSE(has("vibrate"));
    EXPECT_EQ(countStarting("spawn "), 0u);
    EXPECT_EQ(countStarting("http GET"), 0u);
    app.reset();
  }
}

TEST_F(LegacyFixture, StayOnScreenBundleContentFloatsInFrontOfTheCameraAndComesBack) {
  open();
  serveBundle("/c/model.glb", bundle_tool::threeTemplates());
  const std::string url = server.url("/c/model.glb");
  scan(record(url, {{"stayOnScreen", Json(1)}, {"xrot", Json(1)}, {"dmid", Json(42)}, {"rotz", Json(30)}, {"transx", Json(50)}}));
  run(2.0);
  platform::GameObject* g = handler().testGO.lock();
  ASSERT_NE(g, nullptr);
  const glm::vec3 placedPos = handler().currentObjectPosition;
  const glm::vec3 placedRot = handler().currentObjectRotation;
  EXPECT_NEAR(placedRot.z, 30, 1e-3);
  EXPECT_EQ(requestsFor("/c/model.glb"), 1u);

  const double lost = now();
  camera().trackingLost("poster");
  run(0.05);
  EXPECT_EQ(g->transform().parent(), &find("ARCamera")->transform());
  EXPECT_TRUE(handler().isStayingOnScreen);
  EXPECT_TRUE(shown("Canvas/StayOnScreenCloseButton"));
  EXPECT_FALSE(has("destroy " + g->path()));
  // Each step starts from where it is: early on it is still far from the goal; the turn is done
  // after half a second, the move after one.
  run(0.1 - (now() - lost));
  // Placed half a target width to the side (transx 50 of the 1000-unit target).
  EXPECT_GT(glm::length(g->transform().localPosition() - glm::vec3(0, 0, 2500)), 300.0f);
  run(0.5);
  glm::quat turned = platform::math::fromEuler(placedRot + glm::vec3(0, 0, 90));
  EXPECT_GT(std::abs(glm::dot(g->transform().localRotation(), turned)), 1 - 1e-4f);
  run(0.6);
  EXPECT_TRUE(near(g->transform().localPosition(), {0, 0, 2500}));
  // Touch rotation: a box collider 100 x the local scale and the rotation controller.
  auto* box = g->getComponent<platform::BoxCollider>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(near(box->size, g->transform().localScale() * 100.0f, 1e-3f));
  auto* turn = g->getComponent<QIRO::RotatableContentController>();
  ASSERT_NE(turn, nullptr);
  EXPECT_TRUE(turn->enabled());
  // While it floats, a one-finger drag turns it.
  const glm::quat floating = g->transform().localRotation();
  drag({300, 500}, {300, 510});
  EXPECT_LT(std::abs(glm::dot(g->transform().localRotation(), floating)), 1 - 1e-3f);

  // Found again with the same record: back onto the target, no new download.
  camera().trackingFound("poster");
  run(1.2);
  EXPECT_EQ(g->transform().parent(), &find("ImageTarget")->transform());
  EXPECT_TRUE(near(g->transform().localPosition(), placedPos));
  EXPECT_FALSE(handler().isStayingOnScreen);
  EXPECT_FALSE(shown("Canvas/StayOnScreenCloseButton"));
  EXPECT_FALSE(box->enabled());
  EXPECT_FALSE(turn->enabled());
  // Back on the target, the same drag turns nothing.
  const glm::quat onTarget = g->transform().localRotation();
  drag({300, 500}, {300, 510});
  EXPECT_GT(std::abs(glm::dot(g->transform().localRotation(), onTarget)), 1 - 1e-6f);
  EXPECT_EQ(requestsFor("/c/model.glb"), 1u);
  EXPECT_EQ(countStarting("spawn "), 1u);

  // Lost again, then the close button: the content and the row go, the next found is a fresh scan.
  camera().trackingLost("poster");
  run(0.2);
  find("Canvas/StayOnScreenCloseButton")->getComponent<platform::ui::Button>()->click();
  run(0.1);
  EXPECT_EQ(handler().currentDMID, -1);
  EXPECT_FALSE(handler().testGO);
  EXPECT_FALSE(shown("Canvas/CallToActionPanel"));
  camera().trackingFound("poster");
  run(1.0);
  EXPECT_EQ(countStarting("spawn "), 2u);  // built again, from the bundle cache
  EXPECT_EQ(requestsFor("/c/model.glb"), 1u);
}

TEST_F(LegacyFixture, StayOnScreenVideoIsRemovedAndPicturesStayWhereTheyWere) {
  open();
  servePicture("/c/still.png");
  scan(record(server.url("/c/still.png"), {{"stayOnScreen", Json(1)}}));
  run(1.0);
  platform::GameObject* picture = handler().testGO.lock();
  ASSERT_NE(picture, nullptr);
  const glm::vec3 where = picture->transform().position();
  camera().trackingLost("poster");
  run(1.2);
  ASSERT_TRUE(handler().testGO);
  EXPECT_TRUE(near(picture->transform().position(), where));
  EXPECT_TRUE(shown("Canvas/CallToActionPanel"));
  EXPECT_FALSE(shown("Canvas/StayOnScreenCloseButton"));
  // Found again: nothing moves and nothing is fetched.
  camera().trackingFound("poster");
  run(1.2);
  EXPECT_EQ(handler().testGO.lock(), picture);
  EXPECT_TRUE(near(picture->transform().position(), where));
  EXPECT_EQ(requestsFor("/c/still.png"), 1u);
  app.reset();

  // A video goes at the lost event; found again, it is built anew (from the file cache), since
  // there is nothing left to bring back.
  timed.clear();
  open();
  server.route("/v/float.3g2", {.status = 200, .body = "video bytes", .contentType = "video/3gpp2"});
  scan(record(server.url("/v/float.3g2"), {{"stayOnScreen", Json(1)}, {"transparentVideo", Json(0)}}));
  run(2.0);
  ASSERT_TRUE(handler().testGO);
  camera().trackingLost("poster");
  run(0.1);
  EXPECT_FALSE(handler().testGO);
  EXPECT_FALSE(shown("Canvas/CallToActionPanel"));
  camera().trackingFound("poster");
  run(2.0);
  EXPECT_TRUE(handler().testGO);
  EXPECT_EQ(countStarting("spawn "), 2u);
  EXPECT_EQ(requestsFor("/v/float.3g2"), 1u);
  app.reset();

  // A "dmid" of 0 found first thing (the remembered one starts at 0) still shows its content.
  timed.clear();
  open();
  servePicture("/c/zero.png");
  scan(record(server.url("/c/zero.png"), {{"stayOnScreen", Json(1)}, {"dmid", Json(0)}}));
  run(1.0);
  EXPECT_TRUE(handler().testGO);
  EXPECT_EQ(countStarting("spawn "), 1u);
}

TEST_F(LegacyFixture, OnCarrierDataLargeUncachedContentAsksAndTheAnswerDecides) {
  struct Case {
    const char* what;
    std::int64_t fileSize;
    bool ask;
  };
  const Case cases[] = {{"over the limit", 10'000'001, true}, {"at the limit", 10'000'000, false}, {"no size", -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timed.clear();
    open("carrier");
    const std::string path = std::string("/c/") + (c.ask ? "big" : c.fileSize < 0 ? "unsized" : "limit") + ".png";
    servePicture(path);
    legacytest::Fields f;
    if (c.fileSize >= 0) f.push_back({"fileSize", Json(c.fileSize)});
    scan(record(server.url(path), f));
    run(0.2);
    EXPECT_EQ(shown("Canvas/DownloadDialog"), c.ask);
    EXPECT_EQ(requestsFor(path), c.ask ? 0u : 1u);
    if (c.ask) {
      EXPECT_EQ(find("Canvas/DownloadDialog/Dialog/Message")->getComponent<platform::ui::Text>()->text(),
                "This content is 10.1 MB and you are on mobile data. Download it now?");
      find("Canvas/DownloadDialog/Dialog/YesButton")->getComponent<platform::ui::Button>()->click();
      run(1.0);
      EXPECT_FALSE(shown("Canvas/DownloadDialog"));
      EXPECT_EQ(requestsFor("/c/big.png"), 1u);
      EXPECT_TRUE(handler().testGO);
      // Pictures are never stored: the next scan asks again; "no" leaves the target empty.
      camera().trackingLost("poster");
      run(0.1);
      camera().trackingFound("poster");
      run(0.2);
      EXPECT_TRUE(shown("Canvas/DownloadDialog"));
      find("Canvas/DownloadDialog/Dialog/NoButton")->getComponent<platform::ui::Button>()->click();
      run(0.5);
      EXPECT_FALSE(shown("Canvas/DownloadDialog"));
      EXPECT_FALSE(handler().testGO);
      EXPECT_EQ(requestsFor("/c/big.png"), 1u);
    }
    app.reset();
  }
}

TEST_F(LegacyFixture, VideosComeFromTheFileCacheAndAFailedReplyIsNotStored) {
  open();
  const std::string bytes = "not really a video, but bytes to keep";
  server.route("/v/clip.3g2", {.status = 200, .body = bytes, .contentType = "video/3gpp2"});
  server.route("/v/broken.3g2", {.status = 500, .body = "server error page", .contentType = "text/html"});
  auto videoRecord = [&](const std::string& path) {
    return record(server.url(path), {{"transparentVideo", Json(0)}});
  };
  const std::string data = platform::files::dataPath();

  // Miss: fetched, stored under its last segment, played from the file.
  scan(videoRecord("/v/clip.3g2"));
  run(2.0);
  EXPECT_EQ(requestsFor("/v/clip.3g2"), 1u);
  ASSERT_TRUE(std::filesystem::exists(data + "/clip.3g2"));
  std::ifstream in(data + "/clip.3g2", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  ASSERT_TRUE(handler().testGO);
  auto* player = handler().testGO->getComponent<platform::VideoPlayer>();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->url, data + "/clip.3g2");

  // Hit: no request the second time.
  camera().trackingLost("poster");
  run(0.1);
  camera().trackingFound("poster");
  run(2.0);
  EXPECT_EQ(requestsFor("/v/clip.3g2"), 1u);
  EXPECT_TRUE(handler().testGO);
  app.reset();

  // A failed reply: logged, nothing stored, no content.
  timed.clear();
  open();
  scan(videoRecord("/v/broken.3g2"));
  run(2.0);
  EXPECT_EQ(requestsFor("/v/broken.3g2"), 1u);
  EXPECT_FALSE(std::filesystem::exists(data + "/broken.3g2"));
  EXPECT_EQ(countStarting("log error There is an error downloading the files : "), 1u);
  EXPECT_FALSE(handler().testGO);
  EXPECT_FALSE(shown("Canvas/LoadingCloud"));
}

TEST_F(LegacyFixture, HostileLastSegmentsAreFetchedButNeverWritten) {
  open();
  server.route("/v/prefs.json", {.status = 200, .body = "{\"sound\": 1}", .contentType = "video/3gpp2"});
  server.route("/v/", {.status = 200, .body = "video bytes", .contentType = "video/3gpp2"});
  const std::string data = platform::files::dataPath();
  const auto before = std::filesystem::exists(data + "/prefs.json")
                          ? std::filesystem::last_write_time(data + "/prefs.json")
                          : std::filesystem::file_time_type{};
  for (const char* path : {"/v/prefs.json", "/v/"}) {
    SCOPED_TRACE(path);
    // The kind comes from "bundleIOS"; the video URL is the hostile one.
    handler().LoadAR(record(server.url(path), {{"transparentVideo", Json(0)}}));
    handler().currentContentType = QIROUtility::ContentType::video;
    handler().ReturnDownloadDialog(true);
    run(2.0);
    EXPECT_GE(requestsFor(path), 1u);  // the task's download, then the player streams it
    ASSERT_TRUE(handler().testGO);
    EXPECT_EQ(handler().testGO->getComponent<platform::VideoPlayer>()->url, server.url(path));
  }
  const auto after = std::filesystem::exists(data + "/prefs.json") ? std::filesystem::last_write_time(data + "/prefs.json")
                                                                    : std::filesystem::file_time_type{};
  EXPECT_EQ(before, after);
  EXPECT_FALSE(cloudTrackableEventHandler::videoCachePath("https://c.example/..").has_value());
  EXPECT_FALSE(cloudTrackableEventHandler::videoCachePath("https://c.example/a/").has_value());
}

TEST_F(LegacyFixture, AVideoRecordNamingALocalFileIsRefused) {
  open();
  const std::string secret = (dir / "private.3g2").string();
  { std::ofstream(secret) << "private bytes"; }
  for (const std::string& url : {secret, "file://" + secret}) {
    SCOPED_TRACE(url);
    handler().LoadAR(record(url, {{"transparentVideo", Json(0)}}));
    handler().currentContentType = QIROUtility::ContentType::video;
    handler().ReturnDownloadDialog(true);
    run(0.5);
    EXPECT_FALSE(handler().testGO);
    EXPECT_FALSE(handler().isDownloading);
  }
  EXPECT_EQ(countStarting("log error video URL refused"), 2u);
}
