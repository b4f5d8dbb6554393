// The start-up screen on the virtual clock against a loopback fault server.
#include "app_fixture.h"
#include "apps/qiro/automation.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/scene.h"
#include "platform/system/system.h"
#include "shell/splashController.h"
#include "tests/support/fault_server.h"

using shelltest::AppFixture;
using testsupport::FaultServer;
using testsupport::Route;

namespace {

const char* kStatus = "text Canvas/LogText ";

// Builds the trace line for a status text, such as text Canvas/LogText "Done ...". The text is put
// between the quotes as it is, so it must hold nothing that the trace would escape.
std::string status(const char* text) { return std::string(kStatus) + "\"" + text + "\""; }

Route json(int status, std::string body) { return Route{.status = status, .body = std::move(body), .contentType = "application/json"}; }

// Tests set their routes on the fault server before startSplash(), whose app is pointed at base().
// A route can also be replaced while the app runs, as the retry test does.
class Startup : public AppFixture {
 protected:
  FaultServer server;
  std::string base() const { return server.url("/vopa/qiro"); }
  void startSplash(std::vector<std::string> overrides) {
    make(base(), overrides);
    ASSERT_TRUE(app->start("Splash"));
  }
};

}  // namespace

// With the version check off and duration 0, the period alone decides when the screen is left. At
// 29.9 seconds nothing may have started; by 30.9 the first start must have reached HowToUse.
TEST_F(Startup, WithTheDefaultPeriodNothingHappensFor30SecondsThenTheFirstStartGoesToHowToUse) {
  startSplash({"splashController.timeoutSec=30", "splashController.versionCheck=false",
               "splashController.duration=0"});
  app->engine().runFor(29.9);
  EXPECT_EQ(scene(), "Splash");
  EXPECT_FALSE(has(status("Starting ...")));
  EXPECT_TRUE(has(status("Initializing ...")));
  app->engine().runFor(1.0);
  EXPECT_EQ(scene(), "HowToUse");
  double started = when(status("Starting ..."));
  EXPECT_GT(started, 30.0);
  // The period ends on a frame and not at an exact instant, so the start may come slightly after
  // 30 seconds, but not before.
  EXPECT_LT(started, 30.05);
  EXPECT_TRUE(has("pref isFirstStart 1"));
  EXPECT_TRUE(has("pref sound 1"));
  EXPECT_TRUE(server.requests().empty()) << "no version check when it is off";
}

TEST_F(Startup, ALaterStartGoesToTheScanSceneAfterDuration) {
  {
    // The inner block ends the store's life before the app opens the same file, so the app finds
    // isFirstStart already set.
    platform::prefs::Store store((dir / "data" / "prefs.json").string());
    store.setInt("isFirstStart", 1);
  }
  startSplash({"splashController.timeoutSec=1", "splashController.versionCheck=false", "splashController.duration=2"});
  // The period of 1 and the duration of 2 put the change at about 3 seconds: still Splash at 2.9,
  // ScanIt by 3.2.
  app->engine().runFor(2.9);
  EXPECT_EQ(scene(), "Splash");
  app->engine().runFor(0.3);
  EXPECT_EQ(scene(), "ScanIt");
  EXPECT_NEAR(when("scene ScanIt") - when(status("Starting ...")), 2.0, 0.05);
  // The sound preference is written on a first start; a later start must not overwrite what the
  // user chose.
  EXPECT_FALSE(has("pref sound 1"));
}

TEST_F(Startup, OutdatedVersionShowsTheUpdateDialogWithTheServersVersion) {
  server.route("/vopa/qiro/api/version", json(200, R"({"message":{"Version":{"Android":"1.4.0"}}})"));
  startSplash({"splashController.timeoutSec=1"});
  // Installed 1.0.0 (the build), minimum 1.4.0.
  app->engine().runFor(1.2);
  EXPECT_TRUE(has(status("Checking version ...")));
  EXPECT_TRUE(has(status("Version outdated ...")));
  EXPECT_TRUE(has("text Canvas/UpdatePanel/Dialog/DescriptionText \"There is a new version in the app store (1.4.0).\\nPlease update now to enjoy the new features!\""));
  EXPECT_TRUE(app->engine().scene().find("Canvas/UpdatePanel")->activeSelf());
  EXPECT_EQ(scene(), "Splash");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  // The body carries no installed version: the server just states its minimum and the app does the
  // comparing.
  EXPECT_EQ(server.requests()[0].body, "secretmessage=f6fbbe6f77475586eb61549508d27d45");
  qiro::tap("Canvas/UpdatePanel/Dialog/UpdateButton");
  app->engine().runFrames(3);
  EXPECT_TRUE(has("open-url market://details?id=com.vopa.qiro"));
  // The trigger keeps repeating the check while the dialog stands.
  app->engine().runFor(1.2);
  // About 2.4 seconds have passed in all, so the one second period has ended twice, which gives
  // two requests.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Startup, UpToDateVersionLeaves) {
  // The version is a JSON number here. It is read as "1", and the positions it lacks count as 0,
  // so the installed 1.0.0 is enough.
  server.route("/vopa/qiro/api/version", json(200, R"({"message":{"Version":{"Android":1}}})"));
  startSplash({"splashController.timeoutSec=1", "splashController.duration=0.5"});
  app->engine().runFor(2.0);
  EXPECT_TRUE(has(status("Latest version detected ...")));
  EXPECT_EQ(scene(), "HowToUse");
}

TEST_F(Startup, FailedChecksShowTheRetryPanelAndRetryChecksAgain) {
  // The 404 carries a version that would pass, so the status must outweigh the body. The truncated
  // reply has status 200 but stops after 10 bytes, so the status alone is not enough either.
  struct Case { const char* name; Route route; } cases[] = {
      {"404 with JSON", json(404, R"({"message":{"Version":{"Android":"1.0.0"}}})")},
      {"500", json(500, "oops")},
      {"truncated body", Route{.status = 200, .body = R"({"message":{"Version":{"Android":"1.0.0"}}})", .truncateAfter = 10}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    timed.clear();
    server.route("/vopa/qiro/api/version", c.route);
    startSplash({"splashController.timeoutSec=1"});
    app->engine().runFor(1.3);
    EXPECT_TRUE(has(status("Error checking version ...")));
    EXPECT_TRUE(has("show Canvas/RetryPanel"));
    // The good reply must be in place before the tap, because the button starts the new check at
    // once.
    server.route("/vopa/qiro/api/version", json(200, R"({"message":{"Version":{"Android":"1.0.0"}}})"));
    qiro::tap("Canvas/RetryPanel/Dialog/RetryButton");
    app->engine().runFrames(5);
    EXPECT_TRUE(has("hide Canvas/RetryPanel"));
    EXPECT_TRUE(has(status("Latest version detected ...")));
    app->engine().runFor(1.0);
    // Either destination will do here; what matters is that the retried check lets the app leave
    // the start-up screen.
    EXPECT_NE(scene(), "Splash");
    app.reset();
    // Leaving the screen stores isFirstStart. Without removing the data folder, the next case
    // would run as a later start.
    std::filesystem::remove_all(dir / "data");
  }
}

TEST_F(Startup, ConnectionRefusedIsAFailedCheck) {
  testsupport::RefusedPort refused;
  // Calls make() directly because startSplash() would point the app at the fault server. Here the
  // connection itself fails, so there is no HTTP status to judge.
  make(refused.url("/vopa/qiro"), {"splashController.timeoutSec=1"});
  ASSERT_TRUE(app->start("Splash"));
  app->engine().runFor(1.5);
  EXPECT_TRUE(has(status("Error checking version ...")));
  EXPECT_TRUE(app->engine().scene().find("Canvas/RetryPanel")->activeSelf());
}

TEST_F(Startup, UnusableReplyEndsWithoutResultAndTheTriggerRepeatsTheCheck) {
  // The message is a string that holds JSON, not an object, so no version can be read although the
  // status is 200. That counts neither as a failed check nor as an outdated version, hence no
  // panel.
  server.route("/vopa/qiro/api/version", json(200, R"({"message":"{}"})"));
  startSplash({"splashController.timeoutSec=1"});
  app->engine().runFor(1.5);
  EXPECT_TRUE(has(status("Checking version ...")));
  EXPECT_FALSE(has(status("Error checking version ...")));
  EXPECT_FALSE(app->engine().scene().find("Canvas/RetryPanel")->activeSelf());
  EXPECT_FALSE(app->engine().scene().find("Canvas/UpdatePanel")->activeSelf());
  app->engine().runFor(1.0);
  // 2.5 seconds with a one second period make two checks; no tap was needed for the second.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Startup, SlowReplyKeepsCheckingUntilItArrives) {
  Route slow = json(200, R"({"message":{"Version":{"Android":"1.0.0"}}})");
  slow.delaySeconds = 0.3;
  server.route("/vopa/qiro/api/version", slow);
  startSplash({"splashController.timeoutSec=1", "splashController.duration=0"});
  // The request goes out about one second in, close to the end of this run. The next run supplies
  // the frames in which the delayed reply can be picked up.
  app->engine().runFor(1.1);
  app->engine().runFor(1.0);
  EXPECT_TRUE(has(status("Latest version detected ...")));
}

TEST_F(Startup, PushTokenRegistersThenContinuesEvenWhenTheServerFails) {
  server.route("/vopa/qiro/api/push/register", json(500, "{}"));
  server.route("/vopa/qiro/api/version", json(200, R"({"message":{"Version":{"Android":"1.0.0"}}})"));
  // The 30 second period cannot end within this test, so the version check seen below must follow
  // from the registration, even though that was answered with 500.
  startSplash({"splashController.timeoutSec=30", "splashController.duration=0"});
  app->engine().runFor(0.5);
  // The space, & and = would break the form body if sent as they are. They must arrive as +, %26
  // and %3D.
  platform::system::deliverPushToken("fcm", "tok en&=1");
  app->engine().runFor(0.5);
  EXPECT_TRUE(has(status("Registering push notification (0%) ...")));
  EXPECT_TRUE(has(status("Done ...")));
  EXPECT_TRUE(has(status("Latest version detected ...")));
  EXPECT_EQ(scene(), "HowToUse");
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u);
  // Registration comes first and the version check follows it, so the two are not sent in the
  // opposite order.
  EXPECT_EQ(reqs[0].path, "/vopa/qiro/api/push/register");
  EXPECT_EQ(reqs[0].body, "device_token=tok+en%26%3D1&platform=GCM&secretmessage=f6fbbe6f77475586eb61549508d27d45");
  // Searches for the first three letters and not the whole token, so that an escaped form such as
  // tok+en would be caught too.
  for (auto& l : lines) EXPECT_EQ(l.find("tok"), std::string::npos) << "the token is never traced: " << l;
}
