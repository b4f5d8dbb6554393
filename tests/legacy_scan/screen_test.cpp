// The classic scanner's controller and panels: gestures as finger paths against colliders, the
// screen capture with its flash and Share state, the message panel's colours, and the runner.
#include "legacy_fixture.h"

#include "tests/support/run_program.h"

#include "platform/ar/ar_camera.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"
#include "platform/input/input.h"
#include "platform/media/animator.h"
#include "platform/render/components.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using legacytest::LegacyFixture;
using platform::Json;

namespace {

// With the AR camera 2500 units before the target and a vertical field of 60 degrees, a point of
// the target's plane at height y is seen this many pixels above the centre of a 1280-pixel screen.
float pixelsAbove(float worldY) { return worldY / (2500.0f * std::tan(glm::radians(30.0f))) * 640.0f; }

// One finger stroke in screen pixels and what must come of it. The y axis points up: a larger y is
// higher on the screen. Rows that leave out the last field get content with an animator.
struct Path {
  const char* what;
  glm::vec2 from;
  glm::vec2 to;
  const char* trigger;  // nullptr: none
  bool removed;         // the content went (coupon / web action)
  const char* opened;   // URL opened, or nullptr
  bool animated = true; // the content carries an animator on itself
};

// Binary mode keeps the PNG bytes unchanged. A file that cannot be opened gives an empty string,
// so callers check the size or the content.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(LegacyFixture, FingerPathsOnTheContentsCollidersBecomeTriggersAndActions) {
  open();
  const glm::vec2 centre{360, 640};
  // 800 units are about 355 pixels: 800 / (2500 * tan 30°) * 640 = 800 / 1443.4 * 640. The coupon
  // point is therefore near y = 995 and the web point near y = 285, the middles of the colliders
  // placed at +800 and -800 below.
  const glm::vec2 coupon{360, 640 + pixelsAbove(800)};
  const glm::vec2 web{360, 640 - pixelsAbove(800)};
  // The rows pin down three rules. A move of exactly 50 pixels on both axes is still a tap, while
  // 60 is a swipe. Vertical wins over horizontal even when it is the shorter part, as with 60 up
  // and 70 right. The collider under the beginning of the stroke decides, so the coupon opens
  // although the finger leaves it for (700, 40).
  const Path paths[] = {
      {"80 up", centre, centre + glm::vec2(0, 80), "swipeup", false, nullptr},
      {"80 down", centre, centre + glm::vec2(0, -80), "swipedown", false, nullptr},
      {"80 left", centre, centre + glm::vec2(-80, 0), "swipeleft", false, nullptr},
      {"80 right", centre, centre + glm::vec2(80, 0), "swiperight", false, nullptr},
      {"60 up and 70 right is vertical only", centre, centre + glm::vec2(70, 60), "swipeup", false, nullptr},
      {"10 pixels is a tap", centre, centre + glm::vec2(10, -10), "tap", false, nullptr},
      {"50 exactly is still a tap", centre, centre + glm::vec2(50, 50), "tap", false, nullptr},
      {"beginning outside every collider", {40, 40}, centre, nullptr, false, nullptr},
      {"beginning on the coupon collider", coupon, {700, 40}, nullptr, true, "https://coupon.example/c"},
      {"beginning on the web collider", web, web, nullptr, true, "https://web.example/w"},
      {"content without an animator: a swipe is ignored", centre, centre + glm::vec2(0, 80), nullptr, false, nullptr, false},
      {"content without an animator: so is its coupon collider", coupon, coupon, nullptr, false, nullptr, false},
  };
  // Set once before the loop: the coupon and web rows take the links they open from this record,
  // whichever content is on the target.
  controller().SetDictionary(
      record("http://127.0.0.1:1/m.glb", {{"weblink", Json("https://web.example/w")}, {"couponLink", Json("https://coupon.example/c")}}));
  int n = 0;
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    timed.clear();
    // A name per path ties the trace lines to their content. The fourth path, for example, must
    // give "trigger Gesture3 swiperight".
    const std::string name = "Gesture" + std::to_string(n++);
    platform::GameObject& g = app->engine().scene().createObject(name);
    if (p.animated) g.addComponent<platform::Animator>();
    // The colliders are 400 units high, so the main one covers -200 to 200 and the coupon one 600
    // to 1000. The gaps between them keep a starting point from hitting two at once. On screen the
    // main one reaches about 89 pixels above and below the centre.
    const std::pair<const char*, float> colliders[] = {{"mainCollider", 0}, {"couponCollider", 800}, {"webCollider", -800}};
    for (auto& [collider, y] : colliders) {
      platform::GameObject& c = app->engine().scene().createObject(collider, &g.transform());
      c.transform().setLocalPosition({0, y, 0});
      c.addComponent<platform::BoxCollider>()->size = {400, 400, 10};
    }
    // The content is handed over without a marker, which the gestures do not need here.
    controller().setARContentAndMarker(g, nullptr);
    // The touch is queued one phase at a time with a short run after each, so that began, moved
    // and ended are not all met in the same step. The moved point lies halfway along the stroke.
    platform::input::queueTouch(0, platform::input::TouchPhase::began, p.from);
    run(0.02);
    platform::input::queueTouch(0, platform::input::TouchPhase::moved, (p.from + p.to) * 0.5f);
    run(0.02);
    platform::input::queueTouch(0, platform::input::TouchPhase::ended, p.to);
    run(0.05);
    // The count rules out a second trigger, and the line checked after it makes sure that the one
    // found has the right content and the right name.
    EXPECT_EQ(countStarting("trigger "), p.trigger ? 1u : 0u);
    if (p.trigger) {
      EXPECT_TRUE(has("trigger " + name + " " + p.trigger));
    }
    EXPECT_EQ(has("destroy " + name), p.removed);
    EXPECT_EQ(countStarting("open-url "), p.opened ? 1u : 0u);
    if (p.opened) {
      EXPECT_TRUE(has(std::string("open-url ") + p.opened));
    }
    // All three touch flags must be down once the finger has lifted, or the next path would start
    // with an old one set.
    EXPECT_FALSE(controller().isTouchModel || controller().isTouchCoupon || controller().isTouchWeb);
    // Content removed by the coupon or web action is no longer found. Content that is left must go
    // here, since its colliders would otherwise lie under the next path's finger.
    if (platform::GameObject* left = find(name)) platform::destroy(*left);
    run(0.02);
  }
}

TEST_F(LegacyFixture, CallOpensTheDiallerWithTheNumberAsWrittenAndSoundIsStored) {
  open();
  // The spaces and the plus sign are there on purpose: the address opened below must contain the
  // number unchanged.
  controller().SetDictionary(record("http://127.0.0.1:1/m.glb", {{"tel", Json("+41 44 123 45 67")}}));
  controller().CallAction();
  run(0.02);
  EXPECT_TRUE(has("open-url tel://+41 44 123 45 67"));
  EXPECT_FALSE(shown("Canvas/CallToActionPanel"));
  // Never written: the toggle shows sound on, and nothing is stored until the user switches it.
  auto* sound = find("Canvas/TopBar/SoundToggle")->getComponent<platform::ui::Toggle>();
  EXPECT_TRUE(sound->isOn());
  EXPECT_EQ(countStarting("pref sound"), 0u);
  // Switching off and on again shows both stored values, 0 for off and 1 for on.
  sound->setIsOn(false);
  run(0.02);
  EXPECT_TRUE(has("pref sound 0"));
  sound->setIsOn(true);
  run(0.02);
  EXPECT_TRUE(has("pref sound 1"));
  find("Canvas/TopBar/TorchToggle")->getComponent<platform::ui::Toggle>()->setIsOn(true);
  run(0.02);
  EXPECT_TRUE(has("torch on"));
}

TEST_F(LegacyFixture, TheMessagePanelTakesTheColourOfItsMessageType) {
  open();
  MessagePanelScript& mps = panel();
  auto* background = find("Canvas/MessagePanel")->getComponent<platform::ui::Image>();
  // The expected colours are read from the panel itself, so the test holds for whatever colours
  // the scene gives it.
  struct Case {
    QIROUtility::MessageType type;
    platform::Color expected;
  };
  const Case cases[] = {
      {QIROUtility::MessageType::alert, mps.alertColor},
      {QIROUtility::MessageType::warning, mps.warningColor},
      {QIROUtility::MessageType::info, mps.normalColor},
      {static_cast<QIROUtility::MessageType>(7), mps.normalColor},
  };
  // Without these two checks the table could pass on a panel whose colours are all alike.
  EXPECT_NE(mps.alertColor, mps.normalColor);
  EXPECT_NE(mps.warningColor, mps.normalColor);
  // All cases run on the same open panel, so each must replace the colour the one before it left.
  // Info, for instance, follows warning and has to bring the normal colour back. The last row
  // casts the number 7 to the type and expects the normal colour too.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    mps.SetMessage("No internet connection.", c.type);
    EXPECT_EQ(background->color, c.expected);
    EXPECT_EQ(mps.messageText->text(), "No internet connection.");
  }
}

TEST_F(LegacyFixture, TheCaptureIsAnRgbPictureOfTheScreenWithoutTheControlsThenTheShareState) {
  // Graphics are switched on because the pixels of the capture are read further down.
  open("wifi", /*graphics=*/true);
  // The row is on screen, with its share button.
  find("Canvas/CallToActionPanel")->setActive(true);
  find("Canvas/CallToActionPanel/ShareButton")->setActive(true);
  // Content floats in front of the camera: its close button is shown.
  find("Canvas/StayOnScreenCloseButton")->setActive(true);
  run(0.05);
  // Taken just before the click, as the start from which the delay of the flash is measured.
  const double t0 = now();
  find("Canvas/CallToActionPanel/ShareButton")->getComponent<platform::ui::Button>()->click();
  run(0.1);
  const std::string path = platform::files::dataPath() + "/ScanShareScreen.png";
  ASSERT_TRUE(has("screenshot " + path));
  const std::string png = readFile(path);
  // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together. Past this
  // check the header bytes 16 to 25 read below are within the string.
  ASSERT_GT(png.size(), 33u);
  // PNG stores its numbers with the high byte first. The cast to uint8_t comes before the widening
  // because a char may be signed, and a byte such as 0xD0 would then spread ones over the upper
  // bits. The width 720 is stored as 00 00 02 D0, which is 2 * 256 + 208.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 720u);
  EXPECT_EQ(be32(20), 1280u);
  EXPECT_EQ(std::uint8_t(png[24]), 8);  // bits per channel
  EXPECT_EQ(std::uint8_t(png[25]), 2);  // RGB, no alpha
  auto decoded = platform::images::decode(std::vector<std::uint8_t>(png.begin(), png.end()));
  ASSERT_TRUE(decoded) << decoded.error;
  // Where the top bar (#10233F), the share button (#1E6FD9) and the close button are drawn, the
  // camera's background (#1B1B1B) is on the picture.
  for (glm::ivec2 at : {glm::ivec2(360, 30), glm::ivec2(90, 1280 - 110), glm::ivec2(650, 270)}) {
    platform::Rgba8 px = decoded->pixel(at.x, at.y);
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    // A tolerance of 3 per channel allows for small rounding differences and is still far from the
    // colours of the bar and the button.
    EXPECT_NEAR(px[0], 0x1B, 3);
    EXPECT_NEAR(px[1], 0x1B, 3);
    EXPECT_NEAR(px[2], 0x1B, 3);
  }
  // The controls came back at once; the picture covers the screen.
  EXPECT_TRUE(shown("Canvas/TopBar"));
  EXPECT_TRUE(shown("Canvas/StayOnScreenCloseButton"));
  EXPECT_TRUE(shown("Canvas/ScreenCaptureBG"));
  // The picture on show has the full width of the screen, the same 720 as in the file's header.
  EXPECT_EQ(controller().screenCaptureBG->picture->width, 720);

  // Together with the 0.1 seconds already run this reaches 1.1 seconds after the click, just past
  // the flash expected at 1.0.
  run(1.0);
  const double flash = when("show Canvas/FlashEffect");
  EXPECT_NEAR(flash - t0, 1.0, 0.1);
  // At about 1.8 seconds the flash is over and the Share state must hold: top bar hidden, camera
  // stopped and its component disabled.
  run(0.7);
  EXPECT_FALSE(shown("Canvas/TopBar"));
  EXPECT_TRUE(has("ar-camera stopped"));
  EXPECT_EQ(controller().currentState, SceneState::Share);
  EXPECT_FALSE(find("ARCamera")->getComponent<platform::ar::ArCamera>()->enabled());

  // Share hands the stored picture on; cancel goes back to the AR state.
  find("Canvas/ScreenCaptureBG/ShareButton")->getComponent<platform::ui::Button>()->click();
  run(0.05);
  EXPECT_TRUE(has("share " + path));
  find("Canvas/ScreenCaptureBG/CancelButton")->getComponent<platform::ui::Button>()->click();
  run(0.1);
  // Cancel has to undo each part of the Share state checked above, the camera component included.
  EXPECT_TRUE(shown("Canvas/TopBar"));
  EXPECT_FALSE(shown("Canvas/ScreenCaptureBG"));
  EXPECT_EQ(controller().currentState, SceneState::AR);
  EXPECT_TRUE(find("ARCamera")->getComponent<platform::ar::ArCamera>()->enabled());
}

TEST_F(LegacyFixture, ACaptureThatCannotBeWrittenShowsThePictureButStaysInTheArState) {
  open();
  // A directory now stands where the picture should be written, so the file cannot be created. The
  // entry inside keeps the directory from being empty, so a plain remove would not clear the way
  // either.
  std::filesystem::create_directories(platform::files::dataPath() + "/ScanShareScreen.png/taken");
  controller().CaptureScreenShotAction();
  // Longer than the 1.8 seconds in which the successful capture reaches the Share state, so the
  // missing flash below is not just a late one.
  run(2.0);
  EXPECT_TRUE(shown("Canvas/ScreenCaptureBG"));
  EXPECT_TRUE(shown("Canvas/TopBar"));
  EXPECT_FALSE(has("show Canvas/FlashEffect"));
  EXPECT_EQ(controller().currentState, SceneState::AR);
  EXPECT_FALSE(has("ar-camera stopped"));
}

TEST_F(LegacyFixture, TheSettingsScreenLeadsToTheClassicScanner) {
  // This app is built by hand because it has to begin on the settings screen and reach the scanner
  // through its button.
  qiro::AppOptions o;
  o.dataDir = (dir / "data").string();
  o.headless = true;
  o.graphics = false;
  app = std::make_unique<qiro::App>(o);
  ASSERT_TRUE(app->start("Settings"));
  run(0.2);
  platform::GameObject* button = find("Canvas/ClassicScannerButton");
  ASSERT_NE(button, nullptr);
  button->getComponent<platform::ui::Button>()->click();
  run(1.0);
  EXPECT_EQ(app->engine().scene().name(), "LegacyScan");
}

TEST(LegacyRunner, TheScriptDrivesRecognitionEventsAndTheScanOfTheClassicScanner) {
  testsupport::TempDir dir("qiro-legacy-runner");
  testsupport::FaultServer server;
  // An 8 by 8 picture with four bytes per pixel, all set to 90. Its look is not checked.
  std::vector<std::uint8_t> rgba(8 * 8 * 4, 90);
  auto png = bundle_tool::encodePng(8, 8, rgba);
  server.route("/c/pic.png", {.status = 200, .body = std::string(png.begin(), png.end()), .contentType = "image/png"});
  {
    std::ofstream rec(dir / "rec.json");
    // Both platform fields get the same address, so the picture is found whichever of them the
    // program reads. The scope closes both files before the program is started.
    rec << R"({"bundleIOS": ")" << server.url("/c/pic.png") << R"(", "bundleAndroid": ")" << server.url("/c/pic.png")
        << R"(", "dmid": 3, "transx": 0, "transy": 0, "transz": 0, "rotx": 0, "roty": 0, "rotz": 0, "scale": 1,
             "tel": "", "weblink": "", "couponLink": ""})";
    std::ofstream script(dir / "script.txt");
    // Each line is a time in seconds and a command. The result at 0.5 comes before the target is
    // found at 0.6, and the picture then has until 2.0 to arrive before the finger lands on it.
    // The quit at 3.5 ends the program, which lets the call below return.
    script << "0.2 reco-event update-error no-network\n"
              "0.5 target-result poster p1 " << (dir / "rec.json").string() << "\n"
              "0.6 target found poster\n"
              "2.0 touch began 360 640\n"
              "2.1 touch ended 360 720\n"
              "2.5 reco-event init-error refused-key\n"
              "3.0 reco-event initialised\n"
              "3.5 quit\n";
  }
  const std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
  // The built program runs as a process of its own, so its command line, the script reader and the
  // trace file are tested as well.
  int code = testsupport::runProgram({exe, "--headless", "--no-pictures", "--scene", "LegacyScan", "--data-dir",
                                      (dir / "data").string(), "--network", "wifi", "--script",
                                      (dir / "script.txt").string(), "--trace", (dir / "trace.txt").string()});
  ASSERT_EQ(code, 0);
  const std::string trace = readFile(dir / "trace.txt");
  // Each text is searched for on its own, so their order is not checked. On a failure the whole
  // trace is printed.
  for (const char* expected : {"scene LegacyScan", "log info \"Cloud Reco update error no-network\"",
                               "text Canvas/MessagePanel/Text \"No internet connection.\"", "show Canvas/MessagePanel",
                               "search-result \"poster\" \"p1\"", "recognition off", "tracking found \"poster\"",
                               "vibrate", "spawn ImageTarget/LegacyImageContent", "show Canvas/CallToActionPanel/ShareButton",
                               "log info \"Cloud Reco init error refused-key\"", "log info \"Cloud Reco initialized\""}) {
    EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
  }
  // The picture has no animator: the stroke on it sets no trigger.
  EXPECT_EQ(trace.find(" trigger "), std::string::npos);
}
