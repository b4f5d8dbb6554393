// The scan screen end to end: the scripted AR camera drives recognition, tracking, the content
// manager and the overlay; the clock is virtual, content comes from a loopback server.
#include "scan_fixture.h"

#include "apps/qiro/automation.h"
#include "platform/ar/image_target.h"
#include "platform/ar/target_finder.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"
#include "platform/input/input.h"
#include "platform/json/json.h"
#include "platform/math/euler.h"
#include "platform/media/audio_source.h"
#include "platform/prefs/prefs.h"
#include "platform/render/components.h"
#include "platform/runtime/scene.h"
#include "platform/ui/widgets.h"
#include "scan/CloudTrackableEventHandler.h"
#include "scan/Metadata.h"
#include "scan/ScanUIManager.h"
#include "settings/QiroVibrationManager.h"
#include "tools/qiro-bundle/samples.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

using scantracking::ScanFixture;

namespace {

// Scene paths, each built on its parent's. The tests use the same strings to look objects up and
// inside expected trace lines such as "show " + kLink, so a renamed object has to be changed only
// here.
const std::string kOverlay = "Canvas/Overlay";
const std::string kContainer = kOverlay + "/CallToAction";
const std::string kShare = kContainer + "/ShareButton";
const std::string kLink = kContainer + "/LinkButton";
const std::string kCoupon = kContainer + "/CouponButton";
const std::string kPhone = kContainer + "/PhoneButton";
const std::string kSoundToggle = kOverlay + "/SoundToggle";
const std::string kTorchToggle = kOverlay + "/TorchToggle";

std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string picturePng() {
  platform::Bitmap img = platform::Bitmap::filled(4, 4, platform::Bitmap::RGBA32, {200, 30, 30, 255});
  return str(platform::images::encodePng(img).value.value());
}

// A record with image content and the given links; `extra` is added as it stands (", ...").
std::string record(const std::string& url, const std::string& weblink, const std::string& coupon,
                   const std::string& tel, const std::string& extra = "") {
  // The arguments go into the JSON unescaped, so a quote or backslash in one of them would break
  // the record. `extra` follows the closing quote of "tel", which is why it has to start with a
  // comma. The address stands under "bundleAndroid" for pictures and models alike.
  return R"({"bundleAndroid": ")" + url +
         R"(", "transx": 0, "transy": 0.1, "transz": 0, "rotx": 90, "roty": 0, "rotz": 0, "scale": 1,)"
         R"( "animation": 0, "weblink": ")" + weblink + R"(", "couponLink": ")" + coupon + R"(", "tel": ")" + tel +
         "\"" + extra + "}";
}

class Scan : public ScanFixture {
 protected:
  void SetUp() override {
    // The base starts the trace capture. The app is not started here: each test calls openScan()
    // itself, after any change to `networkWait`, the stored preferences or the torch.
    ScanFixture::SetUp();
    server.route("/content/picture.png", {.status = 200, .body = picturePng(), .contentType = "image/png"});
    auto bundle = platform::bundles::write(bundle_tool::animatedModel());
    ASSERT_TRUE(bundle.error.empty()) << bundle.error;
    server.route("/content/model.glb", {.status = 200, .body = str(*bundle), .contentType = "application/octet-stream"});
  }
  std::string imageUrl() const { return server.url("/content/picture.png"); }
  std::string modelUrl() const { return server.url("/content/model.glb"); }

  // The camera shows a target: the recognition service answers, then the tracker follows it.
  void show(const std::string& name, const std::string& metadata, double seconds = 1.0) {
    // The search result goes first because it carries the record; the tracking event that follows
    // only gives the name.
    camera().searchResult(name, name + "-id", metadata);
    camera().trackingFound(name);
    run(seconds);
  }
  void hide(const std::string& name, double seconds = 0.5) {
    camera().trackingLost(name);
    run(seconds);
  }
  // Dereferences the instance unchecked, so it may be used only once openScan() has brought the
  // screen up.
  QIRO::ScanUIManager& overlay() { return *QIRO::ScanUIManager::Instance; }
  platform::GameObject* find(const std::string& path) { return app->engine().scene().find(path); }
  // An object counts as shown only if its parents are active too. A path that finds nothing also
  // gives false, so a mistyped path looks like a hidden button.
  bool shown(const std::string& path) {
    auto* g = find(path);
    return g && g->activeInHierarchy();
  }
  // The assertion leaves only this helper when the tap fails; the calling test goes on. The short
  // run afterwards gives the app frames in which to handle the tap.
  void tapNow(const std::string& path) {
    ASSERT_TRUE(qiro::tap(path)) << path;
    run(0.1);
  }
};

TEST_F(Scan, TheButtonsAppearOneAfterAnotherForTheRecordsLinks) {
  struct Case {
    const char* name;
    const char* weblink;
    const char* coupon;
    const char* tel;
    std::vector<std::pair<std::string, double>> reveals;  // button, seconds after the call
    std::vector<std::string> hidden;
  };
  // The times follow the place in the list of visible buttons, not the button: the first comes at
  // 0.5 s and each further one 0.1 s later. With a weblink and a tel, Phone is third and comes at
  // 0.7 s; with every link it is fourth and comes at 0.8 s. A tel of spaces counts as no tel,
  // while spaces around a weblink do no harm.
  const Case cases[] = {
      {"no links: share alone", "", "", "", {{kShare, 0.5}}, {kLink, kCoupon, kPhone}},
      {"weblink and tel", "https://example.org/page", "", "+49 30 1234", {{kShare, 0.5}, {kLink, 0.6}, {kPhone, 0.7}}, {kCoupon}},
      {"a tel of spaces", "", "https://example.org/coupon", "   ", {{kShare, 0.5}, {kCoupon, 0.6}}, {kLink, kPhone}},
      {"every link", " https://example.org ", "https://example.org/c", "1",
       {{kShare, 0.5}, {kLink, 0.6}, {kCoupon, 0.7}, {kPhone, 0.8}}, {}},
  };
  openScan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every button visible before, so that hiding them shows in the trace.
    for (auto& p : {kShare, kLink, kCoupon, kPhone}) find(p)->setActive(true);
    // Cleared after the buttons were switched on, since when() returns the first match and would
    // otherwise take those "show" lines for the reveal.
    timed.clear();
    auto metadata = QIRO::Metadata::parse(record(imageUrl(), c.weblink, c.coupon, c.tel));
    ASSERT_TRUE(metadata);
    double t0 = now();
    overlay().setCallToActionButton(*metadata);
    EXPECT_TRUE(shown(kContainer));
    // Exact equality holds because the buttons are hidden inside the call, before the virtual
    // clock moves on.
    for (auto& p : {kShare, kLink, kCoupon, kPhone}) EXPECT_EQ(when("hide " + p), t0) << p;
    run(1.0);
    // The tolerance leaves room for a reveal that falls on the next frame. A button that never
    // appeared gives -1 from when(), which is far outside it.
    for (auto& [button, at] : c.reveals) EXPECT_NEAR(when("show " + button) - t0, at, 0.02) << button;
    for (auto& button : c.hidden) {
      EXPECT_FALSE(shown(button)) << button;
      // Looks at the whole second, so a button that was shown briefly and hidden again fails as
      // well.
      EXPECT_EQ(when("show " + button), -1) << button;
    }
  }
}

TEST_F(Scan, AnAbsentLinkIsNoButtonAndAnUnusableOneChangesNoButton) {
  openScan();
  // No "tel" at all: no Call button, the others as the record says.
  auto withoutTel = QIRO::Metadata::parse(std::string(R"({"weblink": "https://example.org", "couponLink": ""})"));
  ASSERT_TRUE(withoutTel);
  for (auto& p : {kShare, kLink, kCoupon, kPhone}) find(p)->setActive(true);
  timed.clear();
  EXPECT_NO_THROW(overlay().setCallToActionButton(*withoutTel));
  run(1.0);
  EXPECT_TRUE(shown(kShare));
  EXPECT_TRUE(shown(kLink));
  EXPECT_FALSE(shown(kCoupon));
  EXPECT_FALSE(shown(kPhone));

  // A "tel" that is there but null cannot be read: the step ends with the container shown.
  find(kContainer)->setActive(false);
  // Share is on while its container is off, so shown(kShare) can only become true if the call
  // switches the container on before it throws.
  find(kShare)->setActive(true);
  timed.clear();
  auto nullTel = QIRO::Metadata::parse(std::string(R"({"weblink": "https://example.org", "couponLink": "", "tel": null})"));
  ASSERT_TRUE(nullTel);
  // Parsing accepts the null; the error comes only when the overlay reads the field.
  EXPECT_THROW(overlay().setCallToActionButton(*nullTel), QIRO::MetadataError) << "a null \"tel\"";
  run(1.0);
  EXPECT_TRUE(shown(kContainer));
  EXPECT_TRUE(shown(kShare));
  // The slash at the end limits the count to the buttons, since the container's own "show" line is
  // expected here.
  EXPECT_EQ(countStarting("hide " + kContainer + "/"), 0u);
  EXPECT_EQ(countStarting("show " + kContainer + "/"), 0u);
}

TEST_F(Scan, ASecondCallDoesNotStopTheFirstReveal) {
  openScan();
  auto every = QIRO::Metadata::parse(record(imageUrl(), "https://a", "https://b", "1"));
  auto linkOnly = QIRO::Metadata::parse(record(imageUrl(), "https://a", "", ""));
  double t0 = now();
  overlay().setCallToActionButton(*every);
  // 0.55 s lies between the first call's Share at 0.5 s and its Link at 0.6 s, so the second call
  // comes while three reveals are still due.
  run(0.55);
  ASSERT_TRUE(shown(kShare));
  overlay().setCallToActionButton(*linkOnly);
  double t1 = now();
  EXPECT_FALSE(shown(kCoupon));
  EXPECT_FALSE(shown(kPhone));
  run(1.0);
  // The first reveal goes on with its own list and brings back what the second call hid.
  EXPECT_NEAR(when("show " + kLink, t1) - t0, 0.6, 0.02);
  // The second record has no coupon and no tel, so these two can only come back through the first
  // call's list.
  EXPECT_NEAR(when("show " + kCoupon, t1) - t0, 0.7, 0.02);
  EXPECT_NEAR(when("show " + kPhone, t1) - t0, 0.8, 0.02);
  // The first call showed Share before t1, so this line belongs to the second call and is measured
  // from t1.
  EXPECT_NEAR(when("show " + kShare, t1) - t1, 0.5, 0.02);
  for (auto& p : {kShare, kLink, kCoupon, kPhone}) EXPECT_TRUE(shown(p)) << p;
}

TEST_F(Scan, TheSoundToggleShowsThePreferenceAtStartWithoutRunningItsHandlers) {
  struct Case {
    std::optional<int> stored;
    bool on;
  };
  // An absent preference means on, 0 means off and other stored numbers, such as 5, mean on.
  for (Case c : {Case{std::nullopt, true}, Case{0, false}, Case{1, true}, Case{5, true}}) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "absent");
    // The cases share one data folder, so a value stored for the case before has to go, above all
    // for the absent case.
    std::filesystem::remove_all(dir / "data");
    if (c.stored) {
      std::filesystem::create_directories(dir / "data");
      platform::prefs::Store((dir / "data" / "prefs.json").string()).setInt("sound", *c.stored);
    }
    // Cleared before the screen opens, so that a preference write or a mute during start would be
    // counted.
    timed.clear();
    openScan();
    EXPECT_EQ(find(kSoundToggle)->getComponent<platform::ui::Toggle>()->isOn(), c.on);
    EXPECT_EQ(countStarting("pref sound"), 0u);
    EXPECT_EQ(countStarting("mute "), 0u);
    // Closes this app before the next round deletes its folder. openScan() alone would construct
    // the new app before the assignment destroys the old one.
    app.reset();
  }
}

TEST_F(Scan, TheSoundToggleMutesWhatIsInTheSceneAndContentPlacedLaterFollowsIt) {
  openScan();
  const std::string cube = "ImageTarget/Content/Holder/AnimatedModel/Cube";
  // Looked up anew at each use, because hiding the target destroys the model and a kept pointer
  // would dangle.
  auto cubeSource = [&] {
    auto* g = find(cube);
    return g ? g->getComponent<platform::AudioSource>() : nullptr;
  };
  show("model", record(modelUrl(), "", "", ""), 2.0);
  ASSERT_NE(cubeSource(), nullptr);
  EXPECT_FALSE(cubeSource()->mute()) << "placement: sound never written is on, as the toggle shows";
  ASSERT_TRUE(find(kSoundToggle)->getComponent<platform::ui::Toggle>()->isOn());

  struct Step {
    bool soundOn;  // after the tap
  };
  // The toggle starts on, so the first tap switches it off and the four steps go through each
  // direction twice.
  for (Step step : {Step{false}, Step{true}, Step{false}, Step{true}}) {
    SCOPED_TRACE(step.soundOn);
    timed.clear();
    tapNow(kSoundToggle);
    EXPECT_TRUE(has(std::string("pref sound ") + (step.soundOn ? "1" : "0")));
    EXPECT_EQ(cubeSource()->mute(), !step.soundOn) << "what is in the scene follows at once";
    // Content placed afterwards reads the stored preference itself.
    hide("model");
    show("model", record(modelUrl(), "", "", ""), 2.0);
    // Cutting off "/Cube" leaves the model's own path. One spawn since the clear proves that the
    // source checked next belongs to new content and was not merely muted by the tap.
    ASSERT_EQ(countStarting("spawn " + cube.substr(0, cube.rfind('/'))), 1u);
    EXPECT_EQ(cubeSource()->mute(), !step.soundOn);
  }
}

TEST_F(Scan, TheTorchToggleSwitchesTheCameraTorch) {
  openScan();
  EXPECT_FALSE(find(kTorchToggle)->getComponent<platform::ui::Toggle>()->isOn());
  tapNow(kTorchToggle);
  tapNow(kTorchToggle);
  // A missing "torch on" would give -1 and pass this comparison; the counts below catch that.
  EXPECT_LT(when("torch on"), when("torch off"));
  EXPECT_EQ(count("torch on"), 1u);
  EXPECT_EQ(count("torch off"), 1u);
  EXPECT_FALSE(has("torch none"));
}

TEST_F(Scan, WithoutATorchTheToggleIsOffDisabledAndSaidOnce) {
  openScan(/*torch=*/false);
  auto* toggle = find(kTorchToggle)->getComponent<platform::ui::Toggle>();
  EXPECT_FALSE(toggle->isOn());
  EXPECT_FALSE(toggle->interactable);
  for (int i = 0; i < 3; ++i) tapNow(kTorchToggle);
  EXPECT_FALSE(toggle->isOn());
  // Three taps still leave a single line, so the missing torch is not reported again at each tap.
  EXPECT_EQ(count("torch none"), 1u);
  EXPECT_EQ(countStarting("torch o"), 0u);  // neither on nor off was ever asked of the camera
}

TEST_F(Scan, TheLinkButtonAfterTheTargetWasLostOpensTheLastRecordsWeblink) {
  openScan();
  show("poster", record(imageUrl(), " https://example.org/page ", "", ""), 2.0);
  ASSERT_TRUE(shown(kLink));
  hide("poster");
  EXPECT_TRUE(shown(kLink)) << "losing the target keeps the buttons";
  tapNow(kLink);
  // Two spaces follow "open-url": one belongs to the trace line and one to the link itself.
  EXPECT_TRUE(has("open-url  https://example.org/page ")) << "the link opens untrimmed";
}

TEST_F(Scan, ContentThatArrivesAfterTheTargetWasLostStaysHiddenUntilItIsTracked) {
  // Has to be set before openScan(), which copies it into the app's options.
  networkWait = 0.005;  // frames go on while the server holds the picture back
  openScan();
  server.route("/content/late.png", {.status = 200, .body = picturePng(), .contentType = "image/png", .delaySeconds = 0.4});
  const std::string holder = "ImageTarget/Content/Holder";
  // Returns the enabled renderers and their total, taken from the holder's children only, so that
  // a caller can tell "none enabled" from "none there".
  auto renderersOn = [&] {
    int on = 0, all = 0;
    for (auto& child : find(holder)->children())
      for (auto* r : child->getComponentsInChildren<platform::Renderer>(true)) {
        ++all;
        on += r->enabled() ? 1 : 0;
      }
    return std::pair{on, all};
  };
  // Both runs are short, so the target is lost again while the picture is still on its way.
  show("poster", record(server.url("/content/late.png"), "", "", ""), 0.05);
  hide("poster", 0.05);
  // Waits for the delayed picture, for at most 100 rounds of 0.05 s; the assertion below reports
  // it if nothing arrived.
  for (int i = 0; i < 100 && find(holder)->children().empty(); ++i) run(0.05);
  ASSERT_EQ(find(holder)->children().size(), 1u) << "the late picture is created";
  auto [on, all] = renderersOn();
  // Without this, a picture with no renderer at all would pass the next check.
  EXPECT_GT(all, 0);
  EXPECT_EQ(on, 0) << "nothing is drawn while no target is tracked";

  // Only the tracker reports this time, with no new search result, so the content has to come from
  // the record already received.
  camera().trackingFound("poster");
  for (int i = 0; i < 100 && renderersOn().first == 0; ++i) run(0.05);
  run(0.1);
  EXPECT_EQ(find(holder)->children().size(), 1u) << "the found event's own content replaces the late one";
  std::tie(on, all) = renderersOn();
  EXPECT_EQ(on, all);
  EXPECT_GT(on, 0);
}

TEST_F(Scan, LinksThatAreNoWebPhoneOrMailAddressAreNotOpened) {
  for (const char* link : {"file:///etc/passwd", "--help", "javascript:alert(1)", "smb://host/share"}) {
    SCOPED_TRACE(link);
    timed.clear();
    openScan();
    show("poster", record(imageUrl(), link, "mailto:shop@example.org", ""), 2.0);
    // The button appears even for a link that will be refused: the check is made at the tap, not
    // at the reveal.
    ASSERT_TRUE(shown(kLink));
    tapNow(kLink);
    tapNow(kCoupon);
    // The coupon's mail address is the counterpart that must open, so exactly one line shows that
    // the weblink alone was held back.
    EXPECT_EQ(countStarting("open-url"), 1u);
    EXPECT_TRUE(has("open-url mailto:shop@example.org"));
    EXPECT_EQ(countStarting("log warning the weblink link is not opened"), 1u);
    app.reset();
  }
}

TEST_F(Scan, ShareWritesThePictureOfTheArCameraEachTime) {
  openScan();
  show("poster", record(imageUrl(), "", "", ""), 2.0);
  ASSERT_TRUE(shown(kShare));
  const std::string path = platform::files::cachePath() + "/t.png";
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    // Removing the file before each press proves that the second press writes a picture of its
    // own.
    std::filesystem::remove(path);
    tapNow(kShare);
    // The trace is not cleared between presses, so the count grows with them.
    EXPECT_EQ(count("share " + path), static_cast<std::size_t>(press));
    auto bytes = platform::files::readAllBytes(path);
    ASSERT_TRUE(bytes);
    auto decoded = platform::images::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.value->width, 720);
    EXPECT_EQ(decoded.value->height, 1280);
  }
}

TEST_F(Scan, FoundVibratesAndShowsContentLostRemovesItAndCoveringAgainVibratesAgain) {
  openScan();
  show("poster", record(imageUrl(), "", "", ""), 2.0);
  EXPECT_EQ(count("vibrate"), 1u);
  EXPECT_EQ(countStarting("spawn ImageTarget/Content/Holder/"), 1u);
  EXPECT_EQ(count("recognition off"), 1u);
  EXPECT_FALSE(camera().searching());

  // A second found event without a loss in between must not count as a new find, so the vibration
  // count stays at one.
  camera().trackingFound("poster");  // still in view
  run(1.0);
  EXPECT_EQ(count("vibrate"), 1u);
  EXPECT_FALSE(camera().searching()) << "off while the target is tracked";

  hide("poster");
  EXPECT_EQ(countStarting("destroy ImageTarget/Content/Holder/"), 1u);
  EXPECT_EQ(count("recognition on"), 1u);
  EXPECT_TRUE(camera().searching());

  show("poster", record(imageUrl(), "", "", ""), 2.0);  // uncovered: recognised and found again
  EXPECT_EQ(count("vibrate"), 2u);
  // The counts run over the whole test: one spawn for each of the two finds.
  EXPECT_EQ(countStarting("spawn ImageTarget/Content/Holder/"), 2u);
  EXPECT_FALSE(camera().searching());
}

TEST_F(Scan, OnResetRemovesTheContentAndScansAgain) {
  openScan();
  show("poster", record(imageUrl(), "", "", ""), 2.0);
  ASSERT_EQ(countStarting("spawn "), 1u);
  auto* handler = find("ImageTarget")->getComponent<QIRO::CloudTrackableEventHandler>();
  handler->OnReset();
  run(0.2);
  EXPECT_EQ(countStarting("destroy ImageTarget/Content/Holder/"), 1u);
  EXPECT_TRUE(camera().searching());
  EXPECT_TRUE(platform::ar::targetFinder().trackedTargets().empty());
  EXPECT_TRUE(find("ImageTarget")) << "the object stays";
  // The tracker's loss event comes after the reset has already removed the content, so the total
  // of destroyed objects has to stay at one.
  hide("poster");  // nothing follows it any longer
  EXPECT_EQ(countStarting("destroy "), 1u);
}

TEST_F(Scan, WithoutAVibrationManagerAFoundTargetShowsNoContent) {
  openScan();
  platform::destroy(*find("ScanControllers"));
  // Lets the destruction take effect before the shared instance is dropped, so that the found
  // target meets no manager at all.
  run(0.1);
  QiroVibrationManager::Instance.reset();
  show("poster", record(imageUrl(), "", "", ""), 2.0);
  EXPECT_EQ(count("vibrate"), 0u);
  EXPECT_EQ(countStarting("spawn "), 0u);
  EXPECT_FALSE(camera().searching()) << "recognition stays off";
  // The event did reach the app; what is missing is the content, and a single logged error tells
  // of it.
  EXPECT_EQ(count("tracking found \"poster\""), 1u);
  EXPECT_EQ(countStarting("log error"), 1u);
}

}  // namespace
