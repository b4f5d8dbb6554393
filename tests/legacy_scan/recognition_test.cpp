// The classic scanner's recognition handler: the five events of cloud recognition against the
// message status, the panel, recognition on/off and the record handed to the tracking handler.
#include "legacy_fixture.h"

#include "apps/qiro/automation.h"

#include <filesystem>
#include <fstream>

using legacytest::LegacyFixture;
using platform::ar::RecognitionError;
using platform::ar::RecognitionStatus;
using Status = QIROUtility::MessageStatus;

namespace {

// One event fed to the camera. The two error kinds and initialised use just kind, because the loop
// below fixes the error code per kind. noMetadata also uses name, and result uses all three
// fields.
struct Step {
  enum Kind { initialised, initError, updateError, result, noMetadata } kind;
  std::string metadata{};
  std::string name = "poster";
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  Status status;
  // True also makes the loop compare the alert's text.
  bool alertShown;
  // Checked on two objects, the tracking handler and the controller, which must agree.
  bool recordLoaded;
  bool recognitionOn;
  // Results are counted even when nothing is loaded from them: the empty metadata text and the
  // missing metadata both expect 1.
  std::size_t results;  // search results that reached the screen
};

}  // namespace

TEST_F(LegacyFixture, TheFiveRecognitionEventsSetTheMessageStatusAndLoadTheFirstRecord) {
  // Nothing in this test serves port 1 of the local machine. These cases look at whether the
  // record was taken over, not at its picture.
  const std::string good = record("http://127.0.0.1:1/none.png");
  const Case cases[] = {
      {"an update error shows the alert", {{Step::updateError}}, Status::error, true, false, true, 0},
      {"an init error shows the alert", {{Step::initError}}, Status::error, true, false, true, 0},
      {"initialised after an error hides it", {{Step::initError}, {Step::initialised}}, Status::nostatus, false, false,
       true, 0},
      {"error then result hides the alert and loads the record", {{Step::updateError}, {Step::result, good}},
       Status::nostatus, false, true, false, 1},
      {"an empty metadata text switches recognition off and loads nothing", {{Step::result, ""}}, Status::nostatus,
       false, false, false, 1},
      {"a result without metadata is ignored and recognition stays on", {{Step::noMetadata}}, Status::nostatus, false,
       false, true, 1},
      {"a second target after the first gives no new result",
       {{Step::result, good}, {Step::result, record("http://127.0.0.1:1/other.png"), "other"}}, Status::nostatus, false,
       true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counts below are per case, so the lines of the case before are dropped before the scene
    // opens again.
    timed.clear();
    open();
    for (const Step& s : c.steps) {
      // The two errors carry different codes, refusedKey and noNetwork, yet the alert text
      // expected below is the same for both.
      switch (s.kind) {
        case Step::initialised: camera().recognition({RecognitionStatus::Kind::initialised}); break;
        case Step::initError:
          camera().recognition({RecognitionStatus::Kind::initError, RecognitionError::refusedKey});
          break;
        case Step::updateError:
          camera().recognition({RecognitionStatus::Kind::updateError, RecognitionError::noNetwork});
          break;
        case Step::result: camera().searchResult(s.name, s.name + "-id", s.metadata); break;
        // No metadata at all (nullopt) differs from the empty text a result step can carry: the
        // first leaves recognition on, the second switches it off.
        case Step::noMetadata: camera().searchResult(s.name, s.name + "-id", std::nullopt); break;
      }
      // Time passes after each step, so the next event meets the state the last one left. In the
      // final case the first result has switched recognition off by the time "other" arrives,
      // which is why one result is counted and not two.
      run(0.1);
    }
    EXPECT_EQ(handler().msgStatus, c.status);
    EXPECT_EQ(shown("Canvas/MessagePanel"), c.alertShown);
    if (c.alertShown) {
      auto* text = find("Canvas/MessagePanel/Text")->getComponent<platform::ui::Text>();
      EXPECT_EQ(text->text(), "No internet connection.");
    }
    EXPECT_EQ(handler().dict.has_value(), c.recordLoaded);
    EXPECT_EQ(controller().dict.has_value(), c.recordLoaded);
    EXPECT_EQ(recognition().recognitionEnabled(), c.recognitionOn);
    EXPECT_EQ(countStarting("search-result "), c.results);
    // The checks above read objects of the running scene, so the app is dropped after them, and
    // the next case starts from a fresh one.
    app.reset();
  }
}

TEST_F(LegacyFixture, ErrorsAreLoggedByNameAndScanningFollowsTheComponent) {
  open();
  EXPECT_TRUE(reco().mIsScanning);
  // Three events go in before a single run, and each must still leave its own log line. The checks
  // below look for the lines, not for their order.
  camera().recognition({RecognitionStatus::Kind::initError, RecognitionError::serviceUnavailable});
  camera().recognition({RecognitionStatus::Kind::updateError, RecognitionError::timeOut});
  camera().recognition({RecognitionStatus::Kind::initialised});
  run(0.1);
  EXPECT_TRUE(has("log info Cloud Reco init error service-unavailable"));
  EXPECT_TRUE(has("log info Cloud Reco update error timeout"));
  EXPECT_TRUE(has("log info Cloud Reco initialized"));
  // Looked at after the initialised event has been handled.
  EXPECT_NE(reco().objectTracker, nullptr);
  camera().searchResult("poster", "p-id", record("http://127.0.0.1:1/p.png"));
  run(0.1);
  EXPECT_FALSE(reco().mIsScanning);
  // The metadata is kept as the full text of the record, not as a parsed or shortened form.
  EXPECT_EQ(reco().mTargetMetadata, record("http://127.0.0.1:1/p.png"));
}

// The four refusals are an error without its reason, an unknown reason, a surplus word after an
// event that takes none, and an unknown event.
TEST(RecoScriptEvent, TheWordsOfTheScriptBecomeTheServiceStatusOrAreRefused) {
  EXPECT_THROW(qiro::recognitionEvent({"init-error"}), std::runtime_error);
  EXPECT_THROW(qiro::recognitionEvent({"update-error", "gremlins"}), std::runtime_error);
  EXPECT_THROW(qiro::recognitionEvent({"initialised", "now"}), std::runtime_error);
  EXPECT_THROW(qiro::recognitionEvent({"ready"}), std::runtime_error);
  for (const char* name : {"no-network", "service-unavailable", "refused-key", "timeout", "bad-frame",
                           "unsupported-device"}) {
    // Name to value and back must give the same word, so scripts and log lines share one spelling.
    // The ASSERT guards the dereference below it.
    auto e = platform::ar::recognitionErrorFromName(name);
    ASSERT_TRUE(e.has_value()) << name;
    EXPECT_STREQ(platform::ar::recognitionErrorName(*e), name);
  }
  // A second spelling is accepted on input. On output the loop above expects "timeout".
  EXPECT_EQ(platform::ar::recognitionErrorFromName("time-out"), platform::ar::RecognitionError::timeOut);
}

// The classic scanner on the device camera: a synthetic clip of the sample print, the print
// followed on the device with its record beside it. Recognition names it, the tracker finds it,
// and the screen scans it: the record's picture is fetched and placed on the print.
TEST_F(LegacyFixture, OnTheDeviceCameraTheRecognisedPrintIsScannedAndItsPictureShown) {
  const std::filesystem::path print = std::filesystem::path(QIRO_SOURCE_DIR) / "assets/targets/sample_target.png";
  ASSERT_TRUE(std::filesystem::exists(print));
  // The print is copied into the test's directory because the record must lie beside it under the
  // same stem: poster.png and poster.json.
  const std::filesystem::path local = dir / "poster.png";
  std::filesystem::copy_file(print, local, std::filesystem::copy_options::overwrite_existing);
  servePicture("/c/on-print.png");
  {
    // The inner scope closes the stream, so the record is completely on disk before the app
    // starts.
    std::ofstream json(dir / "poster.json");
    json << record(server.url("/c/on-print.png"));
  }
  // The app is built by hand here because this test needs its own camera source and tracked
  // picture.
  qiro::AppOptions o;
  o.dataDir = (dir / "data").string();
  o.network = "wifi";
  o.headless = true;
  o.graphics = false;
  o.camera = "synthetic:" + local.string() + ":7";
  // The part after the equals sign is the name expected again in "tracking found" and "Trackable
  // poster found".
  o.tracks = {local.string() + "=poster"};
  app = std::make_unique<qiro::App>(o);
  ASSERT_TRUE(app->start("LegacyScan"));
  // This one run has to cover recognition, tracking and the fetch from the local server.
  run(4.0);
  ASSERT_EQ(app->engine().scene().name(), "LegacyScan");
  EXPECT_TRUE(has("tracking found \"poster\""));
  EXPECT_TRUE(has("log info Trackable poster found"));
  EXPECT_EQ(requestsFor("/c/on-print.png"), 1u);
  // Stops the test before the next line dereferences testGO when no picture was placed.
  ASSERT_TRUE(handler().testGO);
  EXPECT_EQ(handler().testGO->transform().parent(), &find("ImageTarget")->transform());
  EXPECT_FALSE(recognition().recognitionEnabled()) << "the first result switches recognition off";
}
