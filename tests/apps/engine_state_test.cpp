// Two engines in one process each keep their own device state: what one engine's screens do
// through the engine's facades (system calls, location, input, ...) never shows in the other.
#include "apps/qiro/app.h"
#include "platform/ar/controller.h"
#include "platform/ar/headless_backend.h"
#include "platform/files/files.h"
#include "platform/input/input.h"
#include "platform/media/audio.h"
#include "platform/media/fullscreen_video.h"
#include "platform/media/mixing_sink.h"
#include "platform/net/http.h"
#include "platform/net/reachability.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/trace.h"
#include "platform/system/location.h"
#include "platform/system/system.h"
#include "tests/support/fault_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Two engines, a and b (b the newer); `in(e, fn)` runs fn as that engine's frame would see it.
struct TwoEngines : ::testing::Test {
  // Held by pointer so that a test can destroy one engine midway and look at what is left of its
  // work.
  std::unique_ptr<Engine> a = std::make_unique<Engine>();
  std::unique_ptr<Engine> b = std::make_unique<Engine>();

  // Runs fn inside one frame of `e` (in its poll step), where Engine::current() is `e`.
  template <class Fn>
  void in(Engine& e, Fn fn) {
    // The subscription ends with this function, so fn runs in this one frame and not in later
    // ones. It can be held by reference because the frame is over before in() returns.
    Subscription hook = e.addPollHook([&] { fn(); });
    e.frame();
  }
};

TEST_F(TwoEngines, SystemStateOrientationPushTokensAndQuitBelongToOneEngine) {
  // The argument decides whether the backend has a torch. Giving the engines different answers
  // shows which backend a call reached.
  system::install(*a, system::makeHeadlessBackend(false));
  system::install(*b, system::makeHeadlessBackend(true));
  int quitA = 0, quitB = 0;
  std::vector<std::string> tokensB;
  // Declared out here because a subscription ends with its handle; inside the lambdas the quit
  // callbacks would be gone before quit() is called.
  Subscription subA, subB;
  in(*a, [&] {
    system::setOrientation(system::Orientation::automatic);
    subA = system::beforeQuit([&] { ++quitA; });
    system::deliverPushToken("fcm", "token-a");  // nobody listens in a: kept there
  });
  in(*b, [&] {
    subB = system::beforeQuit([&] { ++quitB; });
    EXPECT_EQ(system::orientation(), system::Orientation::portrait) << "a's orientation";
    EXPECT_TRUE(system::hasTorch()) << "b's backend";
    // a's pending token is not handed to b's listener.
    Subscription push = system::onPushToken([&](auto&, auto& token) { tokensB.push_back(token); });
    system::deliverPushToken("fcm", "token-b");
    system::quit();
  });
  EXPECT_EQ(tokensB, (std::vector<std::string>{"token-b"}));
  EXPECT_EQ(quitB, 1);
  EXPECT_EQ(quitA, 0) << "b's quit ran a's callbacks";
  EXPECT_TRUE(b->quitRequested());
  EXPECT_FALSE(a->quitRequested());
  in(*a, [&] {
    // Read in a later frame of a, after b has run and quit, to show that a's state outlived the
    // switch.
    EXPECT_EQ(system::orientation(), system::Orientation::automatic);
    EXPECT_FALSE(system::hasTorch());
    std::string got;
    Subscription push = system::onPushToken([&](auto&, auto& token) { got = token; });
    // The waiting token is handed over during the subscribing call itself, so the result can be
    // checked on the next line.
    EXPECT_EQ(got, "token-a") << "the token kept in a goes to a's first listener";
  });
}

TEST_F(TwoEngines, EachEngineHasItsOwnLocationBackendAndStatus) {
  // Location is enabled, the status is running from time 0, and the first number of the position
  // comes back as latitude 1 below.
  location::install(*a, location::makeHeadlessBackend({true, {{0, location::Status::running}}, {1, 2, 0, 5, 0}}));
  in(*a, [] {
    location::start();
    EXPECT_EQ(location::status(), location::Status::running);
  });
  in(*b, [] {
    EXPECT_FALSE(location::isEnabledByUser()) << "b was given nothing: location is off";
    EXPECT_EQ(location::status(), location::Status::stopped);
  });
  in(*a, [] { EXPECT_FLOAT_EQ(location::lastData().latitude, 1); });
}

TEST_F(TwoEngines, TouchesAndTheBackKeyQueuedForOneEngineReachOnlyThatOne) {
  input::install(*a);
  input::install(*b);
  in(*a, [] {
    input::queueTouch(3, input::TouchPhase::began, {10, 20});
    input::queueBackKey();
  });
  // The starting values are the opposite of what is expected, so a callback that did not run would
  // fail the checks.
  int touchesA = -1, touchesB = -1;
  bool backA = false, backB = true;
  in(*b, [&] {
    touchesB = input::touchCount();
    backB = input::backKeyDown();
  });
  // Input queued during a's earlier frame is read in its next one; b's frame lies between them and
  // must not take it.
  in(*a, [&] {
    touchesA = input::touchCount();
    backA = input::backKeyDown();
    EXPECT_TRUE(input::claimBackKey());
    EXPECT_FALSE(input::claimBackKey()) << "the first caller decides";
  });
  EXPECT_EQ(touchesA, 1);
  EXPECT_TRUE(backA);
  EXPECT_EQ(touchesB, 0);
  EXPECT_FALSE(backB);
}

TEST_F(TwoEngines, EachEngineMixesOnlyItsOwnSources) {
  audio::install(*a, audio::makeHeadlessBackend());
  std::shared_ptr<MixingSink::Input> tone;
  in(*a, [&] {
    tone = audio::mixer().addInput();
    // Two channels with 800 samples each, so push() is given 800 frames and not the 1600 values.
    std::vector<float> samples(2 * 800, 0.5f);
    tone->push(samples.data(), 800);
  });
  in(*b, [] {
    EXPECT_EQ(audio::mixer().inputCount(), 0u);
    EXPECT_EQ(audio::mixer().framesReceived(), 0u);
  });
  // The service can take the mix once a frame of a has gone by, so framesMixed() is checked in the
  // frame after the push.
  in(*a, [] {
    EXPECT_EQ(audio::mixer().framesReceived(), 800u);
    EXPECT_FLOAT_EQ(audio::mixer().peak(), 0.5f);
    EXPECT_GT(audio::mixer().framesMixed(), 0u) << "the headless service takes a's mix each frame";
  });
}

TEST_F(TwoEngines, AFullScreenVideoPlaysInItsEngineAndEndsWithIt) {
  files::configure({::testing::TempDir() + "/qiro-two-engines", ::testing::TempDir() + "/qiro-two-engines/cache",
                    qiro::sourceDir() + "/assets"});
  std::vector<std::string> lines;
  // The sink sees the events of both engines, so the exact list at the end also proves that b
  // added no line of its own.
  trace::setSink([&](double, std::string_view k, std::string_view d) { lines.push_back(std::string(k) + " " + std::string(d)); });
  FullscreenVideo::installInput(*a);
  FullscreenVideo::install(*a, nullptr);
  // The handle lives outside the engine, so it can still be asked once the engine is gone.
  FullscreenPlayback playback;
  in(*a, [&] { playback = FullscreenVideo::play("videos/howto.mp4"); });
  bool playingInB = true;
  in(*b, [&] {
    playingInB = FullscreenVideo::playing();
    FullscreenVideo::close();  // b's player: nothing to close
  });
  EXPECT_FALSE(playingInB);
  EXPECT_FALSE(playback.isDone());
  // Destroying the engine writes the closing trace line, so the sink has to stay in place until
  // after this.
  a.reset();
  trace::setSink(nullptr);
  EXPECT_TRUE(playback.isDone()) << "the video ends with its engine";
  EXPECT_EQ(lines, (std::vector<std::string>{"fullscreen-video start videos/howto.mp4",
                                             "fullscreen-video end videos/howto.mp4 closed"}));
}

TEST_F(TwoEngines, EachEngineHasItsOwnTransfersAndNetworkKind) {
  testsupport::FaultServer server;
  server.route("/slow", {.status = 200, .body = "late", .delaySeconds = 0.3});
  server.route("/fast", {.status = 200, .body = "soon"});
  http::Request slow, fast;
  in(*a, [&] {
    net::setOverride(net::Reachability::carrierData);
    slow = http::get(server.url("/slow"));
  });
  in(*b, [&] {
    EXPECT_TRUE(http::Client::current().idle()) << "a's transfer is not b's";
    EXPECT_FALSE(net::currentOverride().has_value());
    // The override changes what is reported as the network kind but does not block transfers: the
    // request to the loopback server that follows still succeeds.
    net::setOverride(net::Reachability::notReachable);
    fast = http::get(server.url("/fast"));
    http::Client::current().pollUntilDone(fast, 10);
  });
  EXPECT_EQ(fast.text(), "soon");
  // A transfer completes when its own client is polled, so this does not depend on the fast answer
  // arriving within 0.3 seconds.
  EXPECT_FALSE(slow.isDone()) << "polling b's client leaves a's transfer where it was";
  in(*a, [] { EXPECT_EQ(net::reachability(), net::Reachability::carrierData); });
  a.reset();
  EXPECT_TRUE(slow.isDone());
  // A request cut off by its engine counts as done and failed, so code waiting on it does not wait
  // for ever.
  EXPECT_TRUE(slow.failed()) << "a's transfers end with a";
  in(*b, [] { EXPECT_EQ(net::reachability(), net::Reachability::notReachable); });
}

TEST_F(TwoEngines, EachEngineHasItsOwnArSession) {
  ar::install(*a, ar::makeHeadlessBackend());
  ar::install(*b, ar::makeHeadlessBackend());
  int startedA = 0, startedB = 0;
  Subscription subA, subB;
  in(*a, [&] {
    subA = ar::controller().registerCameraStarted([&] { ++startedA; });
    ar::controller().startCamera();
  });
  in(*b, [&] {
    subB = ar::controller().registerCameraStarted([&] { ++startedB; });
    EXPECT_EQ(ar::controller().cameraState(), ar::Controller::CameraState::stopped);
    EXPECT_FALSE(ar::headlessBackend()->cameraRunning()) << "a's camera is not b's";
  });
  // The camera callback is delivered in a later frame. Both engines run equally long, so b had the
  // same chance to report a start.
  a->runFrames(2);
  b->runFrames(2);
  EXPECT_EQ(startedA, 1);
  EXPECT_EQ(startedB, 0);
  in(*a, [] { EXPECT_TRUE(ar::controller().cameraRunning()); });
}

}  // namespace
