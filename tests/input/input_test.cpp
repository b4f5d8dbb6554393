/*
 * Checks that queued touch and back-key events reach the polled state only when the engine runs a
 * frame, and that a finger shows one phase per frame even when several events are queued together.
 * Each test installs input on its own engine before queueing.
 */
#include "platform/input/input.h"
#include "platform/runtime/engine.h"

#include <gtest/gtest.h>

using namespace platform::input;

TEST(Input, TouchPhasesAcrossFrames) {
  platform::Engine engine;
  install(engine);
  queueTouch(0, TouchPhase::began, {10, 20});
  queueTouch(0, TouchPhase::moved, {15, 20});  // same frame: waits for the next one
  engine.frame();
  ASSERT_EQ(touchCount(), 1);
  EXPECT_EQ(getTouch(0).phase, TouchPhase::began);
  engine.frame();
  EXPECT_EQ(getTouch(0).phase, TouchPhase::moved);
  EXPECT_EQ(getTouch(0).deltaPosition, glm::vec2(5, 0));
  engine.frame();
  EXPECT_EQ(getTouch(0).phase, TouchPhase::stationary);
  EXPECT_EQ(getTouch(0).deltaPosition, glm::vec2(0, 0));
  queueTouch(0, TouchPhase::ended, {15, 30});
  engine.frame();
  EXPECT_EQ(getTouch(0).phase, TouchPhase::ended);
  // Measured from the last position: {15, 20} to {15, 30} gives (0, 10), so the lift reports
  // movement too.
  EXPECT_EQ(getTouch(0).deltaPosition, glm::vec2(0, 10));
  engine.frame();
  EXPECT_EQ(touchCount(), 0);
  queueTouch(3, TouchPhase::moved, {1, 1});  // no finger down: ignored
  engine.frame();
  EXPECT_EQ(touchCount(), 0);
}

TEST(Input, BackKeyIsDownForOneFrame) {
  platform::Engine engine;
  install(engine);
  engine.frame();
  EXPECT_FALSE(backKeyDown());
  queueBackKey();
  engine.frame();
  EXPECT_TRUE(backKeyDown());
  engine.frame();
  EXPECT_FALSE(backKeyDown());
}
