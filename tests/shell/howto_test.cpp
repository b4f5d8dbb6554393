// The how-to-use screen: the tutorial video full screen, orientation while it plays, closing it.
#include "app_fixture.h"
#include "apps/qiro/automation.h"
#include "platform/input/input.h"
#include "platform/media/fullscreen_video.h"
#include "platform/runtime/scene.h"
#include "platform/system/system.h"
#include "shell/HowToUseController.h"

using shelltest::AppFixture;

namespace {

// Plays the tutorial video from the how-to screen and checks the order and times of events through
// the trace that AppFixture records. A tap on the play button frees the rotation at once, the
// player starts about 0.1 s later, and portrait returns shortly after it ends or is closed.
// runUntil() steps the app's clock until an expected line is there; when() and count() then give
// its first time and its number.
class HowToUse : public AppFixture {
 protected:
  void open() {
    make("http://127.0.0.1:9/vopa/qiro");
    ASSERT_TRUE(app->start("HowToUse"));
    app->engine().runFrames(3);
  }
  // Frames until the line shows up, at most maxSeconds of app time. The player follows the app
  // clock (a frame waits for the decoder), so the video's length on that clock is the same on any
  // machine, with pictures or without.
  bool runUntil(const std::string& line, double maxSeconds) {
    double until = app->engine().time() + maxSeconds;
    while (app->engine().time() < until) {
      app->engine().frame();
      // has() searches everything recorded since the last clear, so a line that is already there
      // ends the wait after a single frame.
      if (has(line)) return true;
    }
    return false;
  }
};

const std::string kStart = "fullscreen-video start videos/howto.mp4";

}  // namespace

TEST_F(HowToUse, ThePlayButtonPlaysTheVideoFullScreenAndRotationFollowsOnlyMeanwhile) {
  open();
  ASSERT_TRUE(qiro::tap("Canvas/PlayButton"));
  ASSERT_TRUE(runUntil("fullscreen-video end videos/howto.mp4 ended", 15.0));
  EXPECT_TRUE(has("log info Play Button Pressed."));
  double tapped = when("log info Play Button Pressed.");
  // Both events carry the same virtual time, hence a tolerance far below one frame.
  EXPECT_NEAR(when("orientation auto"), tapped, 1e-6) << "rotation from the frame of the tap on";
  EXPECT_NEAR(when(kStart) - tapped, 0.1, 0.02) << "the player opens 0.1 s later";
  double played = when("fullscreen-video end videos/howto.mp4 ended") - when(kStart);
  EXPECT_GT(played, 8.8) << "the whole video, on the app clock";
  EXPECT_LT(played, 9.3);
  ASSERT_TRUE(runUntil("orientation portrait", 1.0));
  EXPECT_NEAR(when("orientation portrait") - when("fullscreen-video end videos/howto.mp4 ended"), 0.1, 0.04);
  EXPECT_EQ(count("orientation auto"), 1u) << "asked every frame, changed once";

  // Again from the start.
  lines.clear();
  // Both records are cleared together: has() and count() read lines, while when() reads timed and
  // would otherwise still return the times of the first playback.
  timed.clear();
  qiro::tap("Canvas/PlayButton");
  ASSERT_TRUE(runUntil(kStart, 1.0));
  EXPECT_TRUE(platform::FullscreenVideo::playing());
}

TEST_F(HowToUse, ClosingEarlyReturnsToPortraitAndTheScreenBelowGetsNoInput) {
  open();
  qiro::tap("Canvas/PlayButton");
  ASSERT_TRUE(runUntil(kStart, 1.0));
  app->engine().runFor(1.0);
  qiro::tap("Canvas/ScanButton");  // covered by the player: no navigation
  app->engine().runFrames(5);
  EXPECT_EQ(scene(), "HowToUse");
  EXPECT_TRUE(platform::FullscreenVideo::playing());
  platform::input::queueBackKey();
  ASSERT_TRUE(runUntil("fullscreen-video end videos/howto.mp4 closed", 0.5));
  ASSERT_TRUE(runUntil("orientation portrait", 0.5));
  EXPECT_EQ(scene(), "HowToUse") << "the back key closed the player and went no further";

  // The close button closes too.
  qiro::tap("Canvas/PlayButton");
  ASSERT_TRUE(runUntil(kStart, 1.0));
  // The start line of the first playback is still recorded, so the wait above returns after one
  // frame. This half second is what carries the app past the 0.1 s before the player opens.
  app->engine().runFor(0.5);
  float x = 0, y = 0;
  platform::FullscreenVideo::closeButtonCentre(x, y);
  platform::input::queueTouch(0, platform::input::TouchPhase::began, {x, y});
  platform::input::queueTouch(0, platform::input::TouchPhase::ended, {x, y});
  // The first "closed" line also satisfies this wait after one frame; the count of 2 below is what
  // proves the second close.
  EXPECT_TRUE(runUntil("fullscreen-video end videos/howto.mp4 closed", 0.5));
  EXPECT_EQ(count("fullscreen-video end videos/howto.mp4 closed"), 2u);
}

TEST_F(HowToUse, AVideoPathOutsideTheAssetsIsRefused) {
  open();
  // A step up, an absolute path, a path that begins inside the assets but climbs out with its
  // second "..", and an empty one.
  for (const char* path : {"../secret.mp4", "/etc/passwd", "videos/../../x.mp4", ""}) {
    auto playback = platform::FullscreenVideo::play(path);
    // No frame runs between the call and this check, so a refused playback comes back already
    // finished and a caller waiting on it is not held up.
    EXPECT_TRUE(playback.isDone()) << path;
    EXPECT_FALSE(platform::FullscreenVideo::playing()) << path;
  }
  EXPECT_EQ(count(kStart), 0u);
}

TEST_F(HowToUse, TapsWhileThePlayerOpensStartNoSecondPlayback) {
  open();
  qiro::tap("Canvas/PlayButton");
  app->engine().runFrames(1);
  qiro::tap("Canvas/PlayButton");  // within the moment before the player opens
  app->engine().runFrames(1);
  qiro::tap("Canvas/PlayButton");
  ASSERT_TRUE(runUntil(kStart, 1.0));
  // Longer than the 0.1 s opening delay, so a second playback begun by the extra taps would have
  // shown its start line by now.
  app->engine().runFor(0.5);
  EXPECT_EQ(count(kStart), 1u) << "one tap, one playback";
  platform::input::queueBackKey();
  ASSERT_TRUE(runUntil("orientation portrait", 1.0)) << "closing hands the screen back to portrait";
  // The same margin after closing, in case a tap had been kept back until the player was free.
  app->engine().runFor(0.5);
  EXPECT_EQ(count(kStart), 1u);
  EXPECT_FALSE(platform::FullscreenVideo::playing());
}

TEST_F(HowToUse, QuittingDuringTheVideoEndsItAtTheQuitTime) {
  open();
  qiro::tap("Canvas/PlayButton");
  ASSERT_TRUE(runUntil(kStart, 1.0));
  app->engine().runFor(1.0);
  // Read before the reset, since the clock goes away with the app.
  double quitAt = app->engine().time();
  // Destroying the app is what ends the video. The trace capture runs until TearDown, so the
  // closing line is still recorded.
  app.reset();
  const std::string end = "fullscreen-video end videos/howto.mp4 closed";
  ASSERT_TRUE(has(end));
  EXPECT_NEAR(when(end), quitAt, 0.05) << "dated by the app's clock, not after it stopped";
}
