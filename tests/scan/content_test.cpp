// The scan screen's content step end to end: results, the extension rule, the download dialog,
// bundles, images and videos from loopback servers, placement and the follow-up actions.
#include "tests/support/clip_writer.h"
#include "tests/support/run_program.h"
#include "scan_fixture.h"

#include "apps/qiro/automation.h"
#include "platform/bundles/bundle_request.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/math/euler.h"
#include "platform/media/animator.h"
#include "platform/media/audio_source.h"
#include "platform/media/video_player.h"
#include "platform/prefs/prefs.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/settings.h"
#include "server/content_server.h"
#include "shell/QIROUtility.h"
#include "tools/qiro-bundle/samples.h"

#include <glm/gtc/quaternion.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

using platform::Json;
using scantest::Fields;
using scantest::ScanFixture;

namespace {

// Unwraps the writer's result with optional::value(), which throws if writing failed, so a bad
// sample ends the test instead of serving empty bytes.
std::vector<std::uint8_t> bytesOf(const platform::bundles::BundleData& d) { return platform::bundles::write(d).value.value(); }

// Makes a real PNG of one flat colour: each of the w * h * 4 bytes is 200. The cast to size_t
// comes first so that the product is not computed in int.
std::string pngOf(int w, int h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 200);
  auto png = bundle_tool::encodePng(w, h, rgba);
  return std::string(png.begin(), png.end());
}

bool near(const glm::vec3& a, const glm::vec3& b, float eps = 1e-4f) { return glm::length(a - b) < eps; }
// q and -q turn an object the same way, hence the absolute value of the dot product.
bool sameRotation(const glm::quat& a, const glm::quat& b) { return std::abs(glm::dot(a, b)) > 1 - 1e-5f; }

// A template with three audio sources: on its root, on a child, and on a child that starts hidden.
platform::bundles::BundleData speakers() {
  using namespace platform::bundles;
  BundleData d;
  d.sounds.push_back({"beep", "audio/wav", bundle_tool::wavTone(880, 0.1)});
  Template t;
  t.name = "Speakers";
  TemplateNode root;
  root.name = "Speakers";
  root.extras.audioSource = AudioSourceData{0, false, false, 1};
  t.nodes.push_back(root);
  for (int i = 0; i < 2; ++i) {
    TemplateNode n;
    n.name = i == 0 ? "Front" : "Hidden";
    n.parent = 0;
    n.sourceNode = i;
    n.extras.audioSource = AudioSourceData{0, false, false, 1};
    n.extras.active = i == 0;
    // The child's index is the list's size before it is added: 1 for Front, 2 for Hidden. The root
    // is reached through t.nodes[0] each time, as push_back may move the nodes in memory.
    t.nodes[0].children.push_back(int(t.nodes.size()));
    t.nodes.push_back(n);
  }
  d.templates.push_back(t);
  return d;
}

}  // namespace

TEST(ExtensionRule, TheLastPeriodAfterTheLastSlashDecidesExactly) {
  using K = QIROUtility::ContentType;
  struct Case {
    const char* url;
    const char* extension;
    K kind;
  };
  // For "clip.mp4?x=1" the extension runs to the end of the text and is ".mp4?x=1", no known video
  // ending, so the kind falls to model. In "folder.v2/file" the period lies before the last slash
  // and does not count. A period with nothing behind it, as in "file.", gives no extension.
  const Case cases[] = {
      {"https://c.example/a/photo.jpg", ".jpg", K::image},
      {"https://c.example/a/photo.png", ".png", K::image},
      {"https://c.example/a/photo.PNG", ".PNG", K::model},   // compared case-sensitively
      {"https://c.example/clip.mp4", ".mp4", K::video},
      {"https://c.example/clip.3g2", ".3g2", K::video},
      {"https://c.example/clip.mp4?x=1", ".mp4?x=1", K::model},
      {"https://c.example/model.glb", ".glb", K::model},
      {"https://c.example/content", "", K::model},  // the only period is the host's
      {"https://c.example/folder.v2/file", "", K::model},
      {"file.", "", K::model},
      {"photo.jpg", ".jpg", K::image},
      {"", "", K::model},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(QIRO::CloudContentManager::extensionOf(c.url), c.extension);
    EXPECT_EQ(QIRO::CloudContentManager::contentKindOf(c.url), c.kind);
  }
}

// ---- results and records -----------------------------------------------------------------------

TEST_F(ScanFixture, TheFirstResultPerNameIsKeptAndUnusableRecordsShowNothing) {
  // Two results come in under one name before the target is seen. The id and the request counts
  // tell which one was used: id-1 and one request for /first.glb, none for /second.glb.
  open();
  serveBundle("/first.glb", bundle_tool::threeTemplates());
  manager().handleTargetFinderResult({"poster", "id-1", record(server.url("/first.glb"))});
  manager().handleTargetFinderResult({"poster", "id-2", record(server.url("/second.glb"))});
  manager().onTrackerFound("poster");
  run(0.5);
  EXPECT_EQ(manager().targetId, "id-1");
  EXPECT_EQ(requestsFor("/first.glb"), 1u);
  EXPECT_EQ(requestsFor("/second.glb"), 0u);
  EXPECT_EQ(overlay->calls.size(), 1u);

  // Nothing is shown for a name without a result, an empty URL, or a text that is no object.
  manager().onTrackerFound("unknown");
  // A record is there but its URL is empty: the name is known, yet there is nothing to load.
  found("empty", record(""));
  // Valid JSON whose top level is an array. It counts as no record, so the bundleAndroid inside it
  // is not read.
  found("array", std::string("[{\"bundleAndroid\": \"x.glb\"}]"));
  EXPECT_FALSE(manager().MetaData().has_value());
  found("none", std::nullopt);
  EXPECT_FALSE(manager().MetaData().has_value());
  EXPECT_EQ(manager().metaData, "");
  run(0.5);
  EXPECT_EQ(overlay->calls.size(), 1u) << "no follow-up actions without content";
  // Still the one request for /first.glb from the top: none of the four later targets reached the
  // network.
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- the download confirmation rule ------------------------------------------------------------

TEST_F(ScanFixture, TheConfirmationRuleAsksOnlyForLargeUncachedBundlesOnCarrierData) {
  // asks and downloads are separate because neither may happen: a cached bundle is shown without
  // either, and a size with a decimal point ends in no dialog, no download and no content.
  struct Case {
    const char* name;
    const char* network;
    std::optional<Json> fileSize;
    bool cached;
    bool forcePrompt;
    bool asks;
    bool downloads;
  };
  // The limit is 10000000 bytes and still passes without a question; one byte more asks, and only
  // on carrier data unless the prompt is forced. A size given as text counts like a number, a
  // missing one does not ask. A cached copy wins even over the forced prompt.
  const Case cases[] = {
      {"carrier above the limit", "carrier", Json(10000001), false, false, true, false},
      {"carrier at the limit", "carrier", Json(10000000), false, false, false, true},
      {"carrier, size as text", "carrier", Json("10000001"), false, false, true, false},
      {"carrier, no size", "carrier", std::nullopt, false, false, false, true},
      {"wifi above the limit", "wifi", Json(10000001), false, false, false, true},
      {"no network above the limit", "none", Json(10000001), false, false, false, true},
      {"carrier above the limit, cached", "carrier", Json(10000001), true, false, false, false},
      {"forced prompt on wifi", "wifi", Json(5), false, true, true, false},
      {"forced prompt, cached", "wifi", Json(5), true, true, false, false},
      {"size with a decimal point", "carrier", Json(12.5), false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timed.clear();
    std::vector<std::string> overrides;
    if (c.forcePrompt) overrides.push_back("CloudContentManager.mForcePromptDownloadDialog=true");
    open(c.network, overrides);
    serveBundle("/big.glb", bundle_tool::threeTemplates());
    std::string url = server.url("/big.glb");
    // The server keeps its request log over all cases while the app is made anew, so each case
    // counts from here.
    std::size_t before = requestsFor("/big.glb");
    if (c.cached) {
      ASSERT_TRUE(platform::bundles::appCache().store(url, 1, bytesOf(bundle_tool::threeTemplates())));
    }
    Fields f;
    if (c.fileSize) f.emplace_back("fileSize", *c.fileSize);
    found("poster", record(url, f));
    run(0.5);
    EXPECT_EQ(shown("Canvas/DownloadDialog"), c.asks);
    EXPECT_EQ(requestsFor("/big.glb") - before, c.downloads ? 1u : 0u);
    EXPECT_EQ(contentCount(), (c.downloads || c.cached) ? 3u : 0u);
    EXPECT_EQ(has("show Canvas/DownloadingIndicator"), c.downloads) << "the indicator belongs to downloads";
    // has() asks whether it was shown at some time, shown() whether it is up now: after a finished
    // download it must have come and gone.
    EXPECT_FALSE(shown("Canvas/DownloadingIndicator"));
    EXPECT_EQ(overlay->calls.size(), 1u) << "the follow-up actions run in every case, also while the dialog is open";
    app.reset();
    // Each case starts from an empty data directory; a bundle cached by one would otherwise spare
    // the next its download. The app goes first, as it works in that directory.
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, AcceptingTheDialogDownloadsAndRunsTheFollowUpActionsAgain) {
  open("carrier");
  serveBundle("/big.glb", bundle_tool::threeTemplates());
  // 20000000 is twice the limit, so the first content step ends in the question.
  found("poster", record(server.url("/big.glb"), {{"fileSize", 20000000}, {"popupLink", "https://example.com/promo"}}));
  run(0.5);
  ASSERT_TRUE(shown("Canvas/DownloadDialog"));
  ASSERT_EQ(overlay->calls.size(), 1u);
  // Accepting runs the content step a second time, now with the download, and with it the
  // follow-up actions.
  ASSERT_TRUE(qiro::tap("Canvas/DownloadDialog/Dialog/AcceptButton"));
  run(0.5);
  EXPECT_FALSE(shown("Canvas/DownloadDialog"));
  EXPECT_EQ(requestsFor("/big.glb"), 1u);
  EXPECT_EQ(contentCount(), 3u);
  ASSERT_EQ(overlay->calls.size(), 2u);
  run(4);
  auto opened = timesOf("open-url https://example.com/promo");
  ASSERT_EQ(opened.size(), 2u) << "each content step opens the pop-up link";
  // The delay is measured from the follow-up call of the same step, so each step has its own three
  // seconds.
  EXPECT_NEAR(opened[0] - overlay->calls[0].time, 3.0, 1e-6);
  EXPECT_NEAR(opened[1] - overlay->calls[1].time, 3.0, 1e-6);
}

TEST_F(ScanFixture, DecliningOrLosingTheTargetHidesTheDialogAndDownloadsNothing) {
  for (bool decline : {true, false}) {
    SCOPED_TRACE(decline ? "declined" : "target lost");
    open("carrier");
    serveBundle("/big.glb", bundle_tool::threeTemplates());
    found("poster", record(server.url("/big.glb"), {{"fileSize", 20000000}}));
    run(0.5);
    ASSERT_TRUE(shown("Canvas/DownloadDialog"));
    if (decline) ASSERT_TRUE(qiro::tap("Canvas/DownloadDialog/Dialog/DeclineButton"));
    else manager().onTrackerLost();
    // Time for a download to show itself, if one had been started all the same.
    run(2);
    EXPECT_FALSE(shown("Canvas/DownloadDialog"));
    EXPECT_EQ(requestsFor("/big.glb"), 0u);
    EXPECT_EQ(contentCount(), 0u);
    // Just the call from when the question came up: unlike accepting, neither way out runs the
    // step again.
    EXPECT_EQ(overlay->calls.size(), 1u);
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, TheQuestionSaysHowLargeAndMobileDataOnlyOnCarrier) {
  struct Case {
    const char* network;
    int fileSize;
    const char* message;
  };
  // Sizes are in millions of bytes with one decimal, rounded up: 12345678 is 12.345678, shown as
  // 12.4. A whole number drops the decimal, so 20000000 reads 20 MB.
  const Case cases[] = {
      {"carrier", 20000000, "This content is 20 MB and you are on mobile data. Download it now?"},
      {"wifi", 12345678, "This content is 12.4 MB. Download it now?"},  // a forced question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    std::vector<std::string> overrides;
    // Wifi does not ask by itself, so this row forces the question to get at its text.
    if (std::string(c.network) == "wifi") overrides.push_back("CloudContentManager.mForcePromptDownloadDialog=true");
    open(c.network, overrides);
    serveBundle("/big.glb", bundle_tool::threeTemplates());
    found("poster", record(server.url("/big.glb"), {{"fileSize", c.fileSize}}));
    run(0.5);
    ASSERT_TRUE(shown("Canvas/DownloadDialog"));
    auto* message = app->engine().scene().find("Canvas/DownloadDialog/Dialog/Message")->getComponent<platform::ui::Text>();
    EXPECT_EQ(message->text(), c.message);
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

// Stops right before the number. startingWith() picks the label's trace lines by it, and
// percentsShown() cuts it off to get at the number.
const std::string kIndicatorLabel = "text Canvas/DownloadingIndicator/Label \"Downloading ";

// The per cents the indicator's label showed, in order; "Downloading ..." (size unknown) is none.
std::vector<int> percentsShown(const std::vector<std::string>& labelLines) {
  std::vector<int> out;
  for (const std::string& line : labelLines) {
    // Precondition: every line begins with kIndicatorLabel, as startingWith(kIndicatorLabel)
    // delivers them.
    const std::string rest = line.substr(kIndicatorLabel.size());
    // Skipped before stoi, which would throw on text without a leading digit.
    if (rest.rfind("...", 0) == 0) continue;
    // stoi stops at the first character after the digits, so the rest of the label does no harm.
    out.push_back(std::stoi(rest));
  }
  return out;
}

TEST_F(ScanFixture, ABundleDownloadShowsItsProgressInPerCent) {
  // Announced by the server's length, and by the record's size alone when the reply has none.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "size from fileSize" : "size from the reply");
    timed.clear();
    networkWait = 0.005;  // frames go on while the body trickles in
    open("wifi");
    auto w = platform::bundles::write(bundle_tool::threeTemplates());
    ASSERT_TRUE(w.error.empty()) << w.error;
    const std::string body((*w).begin(), (*w).end());
    // A chunk size of an eighth plus one byte cuts the body into at most eight pieces. With 0.05 s
    // between them the download lasts long enough for the label to show values in between.
    server.route("/slow.glb", {.status = 200, .body = body, .contentType = "model/gltf-binary",
                               .chunkBytes = body.size() / 8 + 1, .chunkDelaySeconds = 0.05, .chunked = chunked});
    Fields f;
    // A chunked reply names no length; the share is then worked out from the record's fileSize, so
    // the true size is given here.
    if (chunked) f.emplace_back("fileSize", static_cast<int>(body.size()));
    found("poster", record(server.url("/slow.glb"), f));
    for (int i = 0; i < 100 && contentCount() < 3; ++i) run(0.1);
    ASSERT_EQ(contentCount(), 3u);
    const std::vector<int> percents = percentsShown(startingWith(kIndicatorLabel));
    ASSERT_FALSE(percents.empty()) << ::testing::PrintToString(lines());
    // The share must not run backwards. With the list sorted, the last value is also the largest,
    // so the check on back() bounds them all.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }))
        << "the share is shown while the download runs";
    EXPECT_LE(percents.back(), 100);
    EXPECT_FALSE(shown("Canvas/DownloadingIndicator"));
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, APictureDownloadShowsItsPerCentWhenTheServerSaysItsLength) {
  // A picture has no announced size of its own: only the reply's length tells the share.
  const std::string picture = pngOf(64, 48);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no length: indeterminate" : "the reply's length");
    timed.clear();
    networkWait = 0.005;  // frames go on while the body trickles in
    open("wifi");
    server.route("/slow.png", {.status = 200, .body = picture, .contentType = "image/png",
                               .chunkBytes = picture.size() / 8 + 1, .chunkDelaySeconds = 0.05, .chunked = chunked});
    found("poster", record(server.url("/slow.png")));
    auto* label = app->engine().scene().find("Canvas/DownloadingIndicator/Label")->getComponent<platform::ui::Text>();
    ASSERT_NE(label, nullptr);
    std::vector<std::string> whileShown;  // the label on every frame the indicator is up
    // Small steps, so that the indicator is looked at many times while it is up; the limit of 2000
    // rounds is 40 s.
    for (int i = 0; i < 2000 && !content("ImageContent"); ++i) {
      run(0.02);
      if (shown("Canvas/DownloadingIndicator")) whileShown.push_back(label->text());
    }
    ASSERT_NE(content("ImageContent"), nullptr) << ::testing::PrintToString(lines());
    // Without this the loop over whileShown below could pass with nothing in it.
    ASSERT_GE(whileShown.size(), 2u) << "the picture trickles in over several frames";
    const std::vector<int> percents = percentsShown(startingWith(kIndicatorLabel));
    if (chunked) {
      // Neither the reply nor the record gives a size, so the label has to stay at the plain text
      // throughout.
      EXPECT_TRUE(percents.empty()) << "no share is made up: " << ::testing::PrintToString(lines());
      for (const std::string& text : whileShown) EXPECT_EQ(text, "Downloading ...");
    } else {
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(whileShown);
      EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }))
          << "the share is shown while the download runs: " << ::testing::PrintToString(whileShown);
      ASSERT_FALSE(percents.empty());
      EXPECT_LE(percents.back(), 100);
    }
    EXPECT_FALSE(shown("Canvas/DownloadingIndicator"));
    EXPECT_TRUE(startingWith("log error").empty()) << ::testing::PrintToString(startingWith("log error"));
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, ABundleDownloadGivesBackEveryReferenceToTheManagerItTook) {
  // The download's progress callback holds the manager; once the content is placed it must be
  // let go exactly once. One release too many leaves the buttons that call the manager with a
  // freed life token, which the scene's teardown then reads.
  open("wifi");
  serveBundle("/poster.glb", bundle_tool::threeTemplates());
  // The baseline is taken with the scene up and before any content step, so it counts the holders
  // that exist without content.
  const long before = manager().lifeToken().use_count();
  // The second round finds the bundle cached by the first, as the app and its data stay. Both ways
  // of getting content must give back their references.
  for (const char* step : {"downloaded", "from the cache"}) {
    SCOPED_TRACE(step);
    found("poster", record(server.url("/poster.glb")));
    for (int i = 0; i < 50 && contentCount() < 3; ++i) run(0.1);
    ASSERT_EQ(contentCount(), 3u);
    run(1.0);  // the content step and everything it started have ended
    // Equal and not merely at most: a higher count is a holder left behind, a lower one a release
    // too many.
    EXPECT_EQ(manager().lifeToken().use_count(), before);
    // Clears the content, so the next round's wait for three objects does not end on the old ones.
    manager().onTrackerLost();
    run(0.1);
  }
}

TEST_F(ScanFixture, AStalledContentDownloadFailsAndASlowOneGoesOn) {
  auto w = platform::bundles::write(bundle_tool::threeTemplates());
  ASSERT_TRUE(w.error.empty()) << w.error;
  const std::string body((*w).begin(), (*w).end());
  struct Case {
    const char* name;
    testsupport::Route route;
    bool arrives;
    const char* error;
  };
  // The first two use a 600 s pause, far beyond the limit of 0.5 s: one before the answer, one
  // between the pieces of the body. The slow row has at most six pieces 0.1 s apart. No single gap
  // reaches 0.5 s, whatever the whole transfer takes.
  const Case cases[] = {
      {"never answers", {.body = body, .delaySeconds = 600}, false, "no answer within 0.5 s"},
      {"stops after the headers", {.body = body, .chunkBytes = 1, .chunkDelaySeconds = 600, .chunked = true}, false,
       "stalled for 0.5 s"},
      // Every piece within the stall time: slow, but it goes on to the end.
      {"slow", {.body = body, .chunkBytes = body.size() / 6 + 1, .chunkDelaySeconds = 0.1}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timed.clear();
    open("wifi");
    platform::settings::setOverride("contentStallSec", 0.5);
    testsupport::Route route = c.route;
    route.contentType = "model/gltf-binary";
    server.route("/content.glb", route);
    found("poster", record(server.url("/content.glb")));
    // Waits for the indicator to have come and gone. Asking only whether it is up could end the
    // loop before the download had begun. The limit is 5 s.
    for (int i = 0; i < 50 && (shown("Canvas/DownloadingIndicator") || !has("show Canvas/DownloadingIndicator")); ++i) run(0.1);
    EXPECT_FALSE(shown("Canvas/DownloadingIndicator")) << "the indicator goes with the download";
    EXPECT_EQ(contentCount(), c.arrives ? 3u : 0u);
    const auto errors = startingWith("log error content bundle " + server.url("/content.glb"));
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

// ---- bundles -----------------------------------------------------------------------------------

TEST_F(ScanFixture, EveryTemplateOfABundleGetsTheSamePoseAndAFoundAgainComesFromTheCache) {
  // Served by the operator's content server, as in production.
  std::filesystem::create_directories(dir / "content");
  {
    auto bytes = bytesOf(bundle_tool::threeTemplates());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server is started.
    std::ofstream(dir / "content" / "three.glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  server::ContentServer srv({.dbPath = (dir / "qiro.db").string(), .contentDir = (dir / "content").string(),
                             .secret = "0123456789abcdef0123456789abcdef", .log = [](std::string_view) {}});
  ASSERT_TRUE(srv.start()) << srv.error();
  std::string url = srv.baseUrl() + "/content/three.glb";

  open();
  // Keys left out count as 0, and the scale given as text works like a number: hence pos 0.1,0,0,
  // rot 0,90,0 and 0.5 on each axis in the pose below.
  found("poster", record(url, {{"transx", 0.1}, {"roty", 90}, {"scale", "0.5"}}));
  run(0.5);
  const char* pose = " pos 0.1,0,0 rot 0,90,0 scale 0.5,0.5,0.5";
  // The comparison covers the order as well as the pose. All three hang directly below Holder, so
  // the record's pose is applied to each and not to a common parent.
  EXPECT_EQ(startingWith("spawn "), (std::vector<std::string>{"spawn ImageTarget/Content/Holder/RedCube" + std::string(pose),
                                                              "spawn ImageTarget/Content/Holder/GreenPyramid" + std::string(pose),
                                                              "spawn ImageTarget/Content/Holder/BlueQuad" + std::string(pose)}));
  EXPECT_EQ(manager().mContentObjects.size(), 3u);
  EXPECT_EQ(startingWith("http GET").size(), 1u);

  manager().onTrackerLost();
  // The trace lines and the emptied list come at once, while the objects themselves go with the
  // end of a frame; so they are counted only after the run below.
  EXPECT_EQ(startingWith("destroy ").size(), 3u);
  EXPECT_TRUE(manager().mContentObjects.empty());
  run(0.1);
  EXPECT_EQ(contentCount(), 0u);

  timed.clear();
  const double foundAt = now();
  // Just the found event, no new result: the one kept under the name is used again.
  manager().onTrackerFound("poster");
  run(0.5);
  EXPECT_EQ(contentCount(), 3u);
  // The cached copy is read, parsed and built on the bundle worker, which the virtual clock
  // waits for: the same frame shows it on any machine, and that frame only makes the objects.
  const std::vector<double> spawned = timesOf("spawn ");
  ASSERT_EQ(spawned.size(), 3u);
  // Two frames at 60 per second, about 0.033 s after the found event.
  EXPECT_NEAR(spawned[0] - foundAt, 2.0 / 60.0, 1e-6);
  EXPECT_TRUE(startingWith("http ").empty()) << "the second found event reads the bundle cache";
  EXPECT_FALSE(has("show Canvas/DownloadingIndicator"));
  EXPECT_EQ(overlay->calls.size(), 2u);
}

TEST_F(ScanFixture, ABundleWithoutTemplatesCreatesNothingButTheFollowUpActionsRun) {
  open();
  // This bundle loads but has no template, so nothing fails and there is just nothing to place.
  // The link still opens three seconds after the step, which the run of 4 s covers.
  serveBundle("/textures.glb", bundle_tool::texturesOnly());
  found("poster", record(server.url("/textures.glb"), {{"popupLink", "https://example.com/p"}}));
  run(4);
  EXPECT_EQ(contentCount(), 0u);
  EXPECT_TRUE(startingWith("spawn").empty());
  EXPECT_EQ(overlay->calls.size(), 1u);
  EXPECT_TRUE(has("open-url https://example.com/p"));
}

TEST_F(ScanFixture, AFailedOrRefusedBundleCreatesNothingAndHidesTheIndicator) {
  open();
  // Answered with status 200, so only the loader can tell that the body is no bundle. /missing.glb
  // has no route and fails earlier, with 404.
  server.route("/broken.glb", {.status = 200, .body = "<html>not a bundle</html>", .contentType = "text/html"});
  found("broken", record(server.url("/broken.glb")));
  found("missing", record(server.url("/missing.glb")));
  run(0.5);
  EXPECT_EQ(contentCount(), 0u);
  EXPECT_FALSE(shown("Canvas/DownloadingIndicator"));
  EXPECT_EQ(overlay->calls.size(), 2u);
  EXPECT_EQ(startingWith("log error content bundle refused").size(), 1u) << "the loader's one line";
  auto failed = startingWith("log error content bundle " + server.url("/missing.glb"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("404"), std::string::npos) << failed[0];
  // Otherwise a later found event would read the bad reply from the cache without asking the
  // server again.
  EXPECT_FALSE(platform::bundles::appCache().isCached(server.url("/broken.glb"), 1))
      << "a reply that is no bundle is never cached";
}

// ---- images ------------------------------------------------------------------------------------

TEST_F(ScanFixture, AnImageLandsOnTheImageTemplateAndAFailedOneCreatesNothing) {
  open();
  server.route("/photo.png", {.status = 200, .body = pngOf(8, 4), .contentType = "image/png"});
  // Status and content type both claim a picture; the body has to be decoded to find out that it
  // is none.
  server.route("/fake.png", {.status = 200, .body = "not a picture", .contentType = "image/png"});
  found("photo", record(server.url("/photo.png"), {{"scale", 0.25}}));
  run(0.3);
  platform::GameObject* image = content("ImageContent");
  ASSERT_NE(image, nullptr);
  auto* r = image->getComponent<platform::MeshRenderer>();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->material.mainTexture(), nullptr);
  EXPECT_EQ(r->material.mainTexture()->width(), 8);
  EXPECT_EQ(image->transform().localScale(), glm::vec3(0.25f)) << "the picture's size does not change the shape";
  EXPECT_EQ(overlay->calls.size(), 1u);
  // Takes the good picture away, so that the count of 0 further down speaks about the two
  // failures.
  manager().onTrackerLost();
  run(0.1);

  // The show line looked for below must come from the failing downloads and not from the good one.
  timed.clear();
  found("missing", record(server.url("/missing.png")));
  found("fake", record(server.url("/fake.png")));
  run(0.5);
  EXPECT_EQ(contentCount(), 0u);
  EXPECT_TRUE(has("show Canvas/DownloadingIndicator"));
  EXPECT_FALSE(shown("Canvas/DownloadingIndicator"));
  auto errors = startingWith("log error There is an error downloading the files : ");
  ASSERT_EQ(errors.size(), 2u);
  // Counts lines instead of going by position, because two downloads are started together and the
  // test does not fix which one fails first.
  auto mentions = [&](const char* what) {
    return std::count_if(errors.begin(), errors.end(), [&](auto& e) { return e.find(what) != std::string::npos; });
  };
  EXPECT_EQ(mentions("HTTP/1.1 404 Not Found"), 1);
  EXPECT_EQ(mentions("the reply is no picture"), 1);
  EXPECT_EQ(overlay->calls.size(), 3u) << "the call-to-action buttons still appear";
}

// ---- videos ------------------------------------------------------------------------------------

TEST_F(ScanFixture, VideoLooksFollowTheRecordAndTheSettings) {
  // placed tells whether the record's position was applied. An empty floats map or an unset key
  // means only that nothing is checked there.
  struct Case {
    const char* name;
    Fields fields;
    std::vector<std::string> overrides;
    std::string shader;
    std::map<std::string, float> floats;
    std::optional<glm::vec4> key;
    bool placed;
  };
  const glm::vec4 green{0, 1, 0, 1};
  // The transparency key decides first: with 0 the green screen flag is ignored. With 1 the flag
  // chooses between cut-off and colour key. "0x0000ff80" is read as red, green, blue, alpha, the
  // last being 128 of 255. "#0F0" is refused, so that row shows the colour key shader but no
  // placement; "yes" leaves the template's own shader and is not placed either.
  const std::vector<Case> cases = {
      {"opaque", {{"transparentVideo", 0}, {"isGreenScreen", 1}}, {}, "video_opaque", {}, std::nullopt, true},
      {"cut-off by default", {{"transparentVideo", 1}}, {}, "video_cutoff", {{"_Cutoff", 0.5f}}, std::nullopt, true},
      {"cut-off, other setting", {{"transparentVideo", "1"}, {"isGreenScreen", 0}}, {"CloudContentManager.mCutOffPerc=0.25"},
       "video_cutoff", {{"_Cutoff", 0.25f}}, std::nullopt, true},
      {"colour key", {{"transparentVideo", 1}, {"isGreenScreen", 1}, {"chromaKeyColor", "#00FF00"}}, {},
       "video_chromakey", {{"_thresh", 0.8f}, {"_slope", 0.2f}}, green, true},
      {"colour key, other settings", {{"transparentVideo", 1}, {"isGreenScreen", 1}, {"chromaKeyColor", "0x0000ff80"}},
       {"CloudContentManager.mThreshold=2", "CloudContentManager.mSlope=0.5"}, "video_chromakey",
       {{"_thresh", 2.0f}, {"_slope", 0.5f}}, glm::vec4(0, 0, 1, 128.0f / 255.0f), true},
      {"short key colour", {{"transparentVideo", 1}, {"isGreenScreen", 1}, {"chromaKeyColor", "#0F0"}}, {},
       "video_chromakey", {}, std::nullopt, false},
      {"no transparency key is opaque", {}, {}, "video_opaque", {}, std::nullopt, true},
      {"a transparency key that is no number", {{"transparentVideo", "yes"}}, {}, "", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timed.clear();
    open("wifi", c.overrides);
    // No route is set for the clip: the checks are on the objects and their settings, not on
    // frames of a video.
    std::string url = server.url("/clip.mp4");
    Fields f = c.fields;
    // A probe for placement: it comes after the look, so y does not become 0.2 if one of the video
    // keys was refused.
    f.emplace_back("transy", 0.2);
    found("clip", record(url, f));
    run(0.2);
    platform::GameObject* video = content("VideoContent");
    ASSERT_NE(video, nullptr) << "the video object exists before its keys are read";
    auto* player = video->getComponent<platform::VideoPlayer>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->source, platform::VideoSource::url);
    EXPECT_EQ(player->url, url);
    auto* r = video->getComponentInChildren<platform::MeshRenderer>(true);
    ASSERT_NE(r, nullptr);
    if (!c.shader.empty()) {
      EXPECT_EQ(r->material.shader(), c.shader);  // "": the template's own
    }
    for (auto& [name, value] : c.floats) {
      ASSERT_TRUE(r->material.getFloat(name).has_value()) << name;
      EXPECT_FLOAT_EQ(*r->material.getFloat(name), value) << name;
    }
    if (c.shader == "video_opaque") {
      EXPECT_FALSE(r->material.getFloat("_thresh").has_value());
    }
    if (c.key) {
      auto key = r->material.getColor("_keyingColor");
      ASSERT_TRUE(key.has_value());
      for (int i = 0; i < 4; ++i) EXPECT_NEAR((*key)[i], (*c.key)[i], 1e-6f);
    }
    EXPECT_EQ(video->transform().localPosition().y == 0.2f, c.placed);
    EXPECT_EQ(overlay->calls.size(), 1u);
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, VideoUrlsThatAreNoNetworkAddressAreRefusedLikePicturesAndBundles) {
  // Each row misses a network address in its own way: a file scheme in small or capital letters, a
  // bare path, a bare name, a scheme other than http, and http with a single slash.
  for (const char* url : {"file:///tmp/clip.mp4", "FILE:///tmp/clip.mp4", "/tmp/clip.mp4", "clip.mp4",
                          "rtsp://127.0.0.1/clip.mp4", "http:/clip.mp4"}) {
    SCOPED_TRACE(url);
    timed.clear();
    open("wifi");
    found("clip", record(url, {{"transparentVideo", 0}}));
    run(0.2);
    EXPECT_EQ(content("VideoContent"), nullptr) << "no player is made for it";
    EXPECT_EQ(startingWith("log error video URL refused").size(), 1u);
    app.reset();
  }
}

// ---- placement ---------------------------------------------------------------------------------

TEST_F(ScanFixture, PlacementStopsAtAnUnusableScaleWithPositionAndRotationApplied) {
  open();
  serveBundle("/model.glb", bundle_tool::animatedModel());
  // Placement goes by its own order and not by that of the record: position and rotation, scale,
  // then play mode and sound. "big" stops it at the scale, so animation is not applied although it
  // stands before scale here.
  Fields f = {{"transx", 0.3}, {"rotx", 90}, {"animation", 2}, {"scale", "big"}};
  found("model", record(server.url("/model.glb"), f));
  run(0.5);
  platform::GameObject* model = content("AnimatedModel");
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(near(model->transform().localPosition(), {0.3f, 0, 0}));
  EXPECT_TRUE(sameRotation(model->transform().localRotation(), platform::math::fromEuler({90, 0, 0})));
  EXPECT_EQ(model->transform().localScale(), glm::vec3(1));
  auto* animator = model->getComponent<platform::Animator>();
  ASSERT_NE(animator, nullptr);
  EXPECT_EQ(animator->runtimeAnimatorController->animationClips[0]->wrapMode, platform::AnimationWrapMode::loop)
      << "the bundle's own mode: the record's code was never read";
  auto* cubeSound = model->getComponentInChildren<platform::AudioSource>(true);
  ASSERT_NE(cubeSound, nullptr);
  EXPECT_FALSE(cubeSound->mute()) << "muting comes after the scale";
  EXPECT_TRUE(startingWith("mute ").empty());
  // The spawn line shows the state the object was left in: moved and turned, but with scale 1.
  EXPECT_EQ(startingWith("spawn ImageTarget/Content/Holder/AnimatedModel pos 0.3,0,0 rot 90,0,0 scale 1,1,1").size(), 1u);
  auto errors = startingWith("log error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("\"scale\": \"big\" is not a decimal number"), std::string::npos) << errors[0];
  EXPECT_EQ(overlay->calls.size(), 1u);
  EXPECT_EQ(manager().mContentObjects.size(), 1u) << "the unplaced object stays until the target is lost";
}

TEST_F(ScanFixture, ARecordWithOnlyItsContentUrlIsPlacedAtTheDefaultsWithoutAWord) {
  server.route("/photo.png", {.status = 200, .body = pngOf(8, 4), .contentType = "image/png"});
  ASSERT_EQ(media_test::writeClip(dir / "clip.mp4", {}), "");
  std::ifstream clipFile(dir / "clip.mp4", std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(clipFile)), std::istreambuf_iterator<char>());
  server.route("/clip.mp4", {.status = 200, .body = clip, .contentType = "video/mp4"});
  serveBundle("/model.glb", bundle_tool::animatedModel());
  struct Case {
    const char* path;
    const char* object;
  };
  for (const Case& c : {Case{"/photo.png", "ImageContent"}, Case{"/clip.mp4", "VideoContent"},
                        Case{"/model.glb", "AnimatedModel"}}) {
    SCOPED_TRACE(c.path);
    timed.clear();
    // The shipped overlay, which reads the links itself.
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.network = "wifi";
    o.headless = true;
    o.networkWaitSeconds = networkWait;
    o.graphics = false;
    app = std::make_unique<qiro::App>(o);
    ASSERT_TRUE(app->start("ScanIt"));
    app->engine().runFrames(2);
    // Built by hand, so that the record has this one key and no more.
    Json minimal = Json::object();
    minimal.set("bundleAndroid", server.url(c.path));
    found("poster", minimal.dump());
    run(1.5);
    platform::GameObject* placed = content(c.object);
    ASSERT_NE(placed, nullptr) << ::testing::PrintToString(lines());
    EXPECT_EQ(placed->transform().localPosition(), glm::vec3(0));
    EXPECT_TRUE(sameRotation(placed->transform().localRotation(), glm::quat(1, 0, 0, 0)));
    EXPECT_EQ(placed->transform().localScale(), glm::vec3(1));
    EXPECT_EQ(startingWith(std::string("spawn ImageTarget/Content/Holder/") + c.object +
                           " pos 0,0,0 rot 0,0,0 scale 1,1,1").size(), 1u);
    if (auto* animator = placed->getComponent<platform::Animator>()) {
      EXPECT_EQ(static_cast<int>(animator->runtimeAnimatorController->animationClips[0]->wrapMode), 0)
          << "play mode 0: as the clip says";
    }
    if (auto* player = placed->getComponent<platform::VideoPlayer>()) {
      auto* r = placed->getComponentInChildren<platform::MeshRenderer>(true);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->material.shader(), "video_opaque");
      EXPECT_EQ(player->url, server.url(c.path));
    }
    // Leaving out a key is a normal case and no mistake, so neither level of log line may appear.
    EXPECT_TRUE(startingWith("log error").empty()) << ::testing::PrintToString(startingWith("log error"));
    EXPECT_TRUE(startingWith("log warning").empty()) << ::testing::PrintToString(startingWith("log warning"));
    // No links: Share is the only button.
    EXPECT_TRUE(shown("Canvas/Overlay/CallToAction/ShareButton"));
    for (const char* button : {"LinkButton", "CouponButton", "PhoneButton"})
      EXPECT_FALSE(shown(std::string("Canvas/Overlay/CallToAction/") + button)) << button;
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, EulerAnglesComposeZThenXThenYAboutTheHolderAxes) {
  open();
  struct Case {
    Fields angles;
    glm::vec3 axis;      // a local axis of the object...
    glm::vec3 becomes;   // ...and where it points in the holder
  };
  // The last row traced: -90 about x takes y to -z, then 180 about y takes that to z. The two rows
  // with both rotz and rotx use the same angles on two axes, which pins down the whole rotation
  // and not just one end point.
  const Case cases[] = {
      {{{"rotx", 90}}, {0, 1, 0}, {0, 0, 1}},
      {{{"roty", 90}}, {1, 0, 0}, {0, 0, -1}},
      {{{"rotz", 90}}, {1, 0, 0}, {0, 1, 0}},
      // z first (x onto y), then x (y onto z): the x axis ends on z.
      {{{"rotz", 90}, {"rotx", 90}}, {1, 0, 0}, {0, 0, 1}},
      {{{"rotz", 90}, {"rotx", 90}}, {0, 0, 1}, {0, -1, 0}},
      {{{"rotx", "-90"}, {"roty", 180}}, {0, 1, 0}, {0, 0, 1}},
  };
  // One object serves all rows, since placement sets the local rotation anew and does not add to
  // the last one.
  platform::GameObject& probe = app->engine().scene().find("ImageTarget/Content/Holder")->createChild("Probe");
  for (const Case& c : cases) {
    Fields f = c.angles;
    // Placement is called directly with a parsed record; no download or found event is involved,
    // so the record needs no URL.
    manager().mMetadata = QIRO::Metadata::parse(record("", f));
    manager().executeMetaForGO(probe);
    glm::quat q = probe.transform().localRotation();
    glm::vec3 got = q * c.axis;
    EXPECT_TRUE(near(got, c.becomes)) << Json(f.front().first).dump() << " -> " << got.x << "," << got.y << "," << got.z;
    float ex = 0, ey = 0, ez = 0;
    for (auto& [k, v] : c.angles) {
      float deg = float(std::stod(v.textForm()));
      (k == "rotx" ? ex : k == "roty" ? ey : ez) = deg;
    }
    // A second check by another road: the first compares with fixed directions, this one with
    // fromEuler on the same angles.
    EXPECT_TRUE(sameRotation(q, platform::math::fromEuler({ex, ey, ez}))) << "the engine's own convention";
  }
  // A scale of 0 makes the object vanish; a wrap code on an object without an animator is no error.
  manager().mMetadata = QIRO::Metadata::parse(record("", {{"scale", 0}, {"animation", 2}}));
  EXPECT_NO_THROW(manager().executeMetaForGO(probe));
  EXPECT_EQ(probe.transform().localScale(), glm::vec3(0));
}

TEST_F(ScanFixture, SoundOffMutesEverySourceOfTheContentAlsoOnHiddenChildren) {
  struct Case {
    // Unset means the preference is not written at all, which must not be confused with a stored
    // 0.
    std::optional<int> soundPref;
    bool muted;
  };
  // Never written counts as on, as the scan overlay's and the settings screen's toggles show it.
  for (const Case& c : {Case{std::nullopt, false}, Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.soundPref ? std::to_string(*c.soundPref) : "absent");
    timed.clear();
    open();
    // Written before the target is found, as the content is muted when it is placed.
    if (c.soundPref) platform::prefs::setInt("sound", *c.soundPref);
    serveBundle("/speakers.glb", speakers());
    found("speakers", record(server.url("/speakers.glb")));
    run(0.5);
    platform::GameObject* s = content("Speakers");
    ASSERT_NE(s, nullptr);
    // true asks for inactive children too, which is how Hidden gets into the count of three.
    auto sources = s->getComponentsInChildren<platform::AudioSource>(true);
    ASSERT_EQ(sources.size(), 3u);
    for (auto* a : sources) EXPECT_EQ(a->mute(), c.muted) << a->gameObject().path();
    EXPECT_EQ(startingWith("mute ImageTarget/Content/Holder/Speakers").size(), 3u);
    platform::GameObject* hidden = app->engine().scene().find("ImageTarget/Content/Holder/Speakers/Hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->activeSelf());
    // Switching it on by hand shows that the state was put on the source itself while its object
    // was inactive.
    hidden->setActive(true);
    run(0.1);
    EXPECT_EQ(hidden->getComponent<platform::AudioSource>()->mute(), c.muted) << "activated later, it keeps the state";
    app.reset();
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(ScanFixture, TheRecordsPlayModeReachesEveryClipOfTheContentsAnimator) {
  open();
  serveBundle("/model.glb", bundle_tool::animatedModel());
  // The same model's clip loops when the record's code is not applied, so the mode once can only
  // come from the 1 given here.
  found("model", record(server.url("/model.glb"), {{"animation", 1}}));
  run(0.5);
  platform::GameObject* model = content("AnimatedModel");
  ASSERT_NE(model, nullptr);
  auto* animator = model->getComponent<platform::Animator>();
  ASSERT_NE(animator, nullptr);
  EXPECT_EQ(animator->runtimeAnimatorController->animationClips[0]->wrapMode, platform::AnimationWrapMode::once);
  // With the 0.5 s before, 1.5 s have passed: enough for one run of the clip, while a looping one
  // would still be playing.
  run(1.0);
  EXPECT_FALSE(animator->isPlaying()) << "played once, the spin is over";
}

// ---- the pop-up link ---------------------------------------------------------------------------

TEST_F(ScanFixture, ThePopupLinkOpensThreeSecondsAfterTheStepEvenWhenTheTargetWasLost) {
  open();
  serveBundle("/model.glb", bundle_tool::threeTemplates());
  // The blanks around the link are there to be trimmed; the trace line below has it without them.
  found("poster", record(server.url("/model.glb"), {{"popupLink", "  https://example.com/promo  "}}));
  run(0.5);
  ASSERT_EQ(overlay->calls.size(), 1u);
  double stepEnd = overlay->calls[0].time;
  manager().onTrackerLost();
  // At most 2.5 s after the step, as the step ended within the first 0.5 s; the next second brings
  // the clock to 3 s or more.
  run(2.0);
  EXPECT_TRUE(startingWith("open-url").empty()) << "not before three seconds";
  run(1.0);
  auto opened = timesOf("open-url https://example.com/promo");
  ASSERT_EQ(opened.size(), 1u) << "trimmed, and opened although the target is gone";
  EXPECT_NEAR(opened[0] - stepEnd, 3.0, 1e-6);

  // nullptr leaves the key out; the blank text has the key but nothing left after trimming. Both
  // mean no link.
  for (const char* popup : std::initializer_list<const char*>{"   ", nullptr}) {
    timed.clear();
    Fields f;
    if (popup) f.emplace_back("popupLink", popup);
    // New names, because the first result per name is kept: under poster the old link would open
    // again.
    found(popup ? "blank" : "without", record(server.url("/model.glb"), f));
    run(4.0);
    EXPECT_TRUE(startingWith("open-url").empty());
  }
  EXPECT_EQ(overlay->calls.size(), 3u) << "the buttons appear without a pop-up link";
}

// ---- the runner ------------------------------------------------------------------------------

TEST_F(ScanFixture, TheRunnerBinaryDrivesTheScanScreenFromItsScript) {
  serveBundle("/three.glb", bundle_tool::threeTemplates());
  auto meta = dir / "poster.json";
  // The program reads this file in a process of its own, so it has to be complete: the temporary
  // stream closes at the end of the statement.
  std::ofstream(meta) << record(server.url("/three.glb"), {{"scale", 0.5}});
  auto script = dir / "script.txt";
  // Each line is a time in seconds, then a command. poster gets a record file and ghost a dash in
  // its place, so the script also covers a target that is found without a record.
  std::ofstream(script) << "0.5 target-result poster p-1 " << meta.string() << "\n"
                        << "0.5 target-result ghost g-1 -\n"
                        << "1.0 target found poster\n"
                        << "1.1 target found ghost\n"
                        << "2.0 target lost poster\n"
                        << "2.5 quit\n";
  auto trace = dir / "trace.txt";
  std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
  // quit in the script ends the run at 2.5 s; the 5 s are an upper bound.
  std::vector<std::string> args = {exe, "--headless", "--no-pictures", "--scene", "ScanIt", "--data-dir", (dir / "run").string(),
                                   "--network", "wifi", "--seconds", "5", "--script", script.string(),
                                   "--trace", trace.string()};
  ASSERT_EQ(testsupport::runProgram(args), 0);
  std::ifstream in(trace);
  std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(t.find(" spawn ImageTarget/Content/Holder/RedCube pos 0,0,0 rot 0,0,0 scale 0.5,0.5,0.5\n"), std::string::npos) << t;
  // The times match to the millisecond: losing the target at 2.0 destroys the content at 2.000.
  EXPECT_NE(t.find("2.000 destroy ImageTarget/Content/Holder/BlueQuad\n"), std::string::npos) << t;
  EXPECT_NE(t.find("2.500 quit\n"), std::string::npos) << t;
}
