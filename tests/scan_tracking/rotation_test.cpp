// Turning content with one finger: which touches turn it, about which world axes, by how much.
#include "platform/input/input.h"
#include "platform/math/euler.h"
#include "platform/runtime/engine.h"
#include "scan/RotatableContentController.h"
#include "scan/register.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using platform::input::TouchPhase;

namespace {

// Feeds touch events frame by frame to a content controller in a small scene and compares its
// world rotation with an expected turn. Each case in the table gets its own engine, and its events
// are queued just before the frame that handles them. Parent and object both start out turned, so
// a turn about the wrong axes gives a different result.
struct TouchEvent {
  int finger;
  TouchPhase phase;
  glm::vec2 position;
};
using Frame = std::vector<TouchEvent>;  // the events of one frame

// One row of the table; rows that leave out the speeds run with 200 for both.
struct Case {
  const char* name;
  std::vector<Frame> frames;
  glm::vec3 expectedTurn;  // Euler degrees about the world axes
  float xSpeed = 200, ySpeed = 200;
};

// A quaternion and its negative are the same rotation, hence the absolute value. The limit lets
// through a difference of about half a degree.
bool sameRotation(const glm::quat& a, const glm::quat& b) { return std::abs(glm::dot(a, b)) > 1 - 1e-5f; }

std::string show(const glm::quat& q) {
  glm::vec3 e = platform::math::toEuler(q);
  return std::to_string(e.x) + "," + std::to_string(e.y) + "," + std::to_string(e.z);
}

TEST(RotatableContent, TurnsAboutTheWorldAxesByTheFirstFingersMovement) {
  const glm::vec2 p{300, 500};
  // The expected angles are pixels times speed times 0.02: 10 px at 200 gives 40 degrees, 3 px at
  // 50 gives 3. Movement to the right turns negatively about z, movement up positively about x.
  const Case cases[] = {
      {"10 px right at the default gains", {{{0, TouchPhase::began, p}}, {{0, TouchPhase::moved, p + glm::vec2(10, 0)}}}, {0, 0, -40}},
      {"10 px up", {{{0, TouchPhase::began, p}}, {{0, TouchPhase::moved, p + glm::vec2(0, 10)}}}, {40, 0, 0}},
      {"a drag over two frames adds up",
       {{{0, TouchPhase::began, p}}, {{0, TouchPhase::moved, p + glm::vec2(5, 0)}}, {{0, TouchPhase::moved, p + glm::vec2(10, 0)}}},
       {0, 0, -40}},
      {"only the first finger counts",
       {{{0, TouchPhase::began, p}, {1, TouchPhase::began, p}},
        {{0, TouchPhase::moved, p + glm::vec2(10, 0)}, {1, TouchPhase::moved, p + glm::vec2(0, 50)}}},
       {0, 0, -40}},
      {"a second finger moving alone turns nothing",
       {{{0, TouchPhase::began, p}, {1, TouchPhase::began, p}}, {{1, TouchPhase::moved, p + glm::vec2(30, 30)}}},
       {0, 0, 0}},
      {"a touch that stays still turns nothing", {{{0, TouchPhase::began, p}}, {}, {}}, {0, 0, 0}},
      {"an ending touch turns nothing, even away from where it was",
       {{{0, TouchPhase::began, p}}, {{0, TouchPhase::ended, p + glm::vec2(40, 40)}}},
       {0, 0, 0}},
      {"xSpeed 0 ignores horizontal movement",
       {{{0, TouchPhase::began, p}}, {{0, TouchPhase::moved, p + glm::vec2(10, 5)}}},
       {20, 0, 0},
       0.0f},
      {"other gains", {{{0, TouchPhase::began, p}}, {{0, TouchPhase::moved, p + glm::vec2(-3, -2)}}}, {-2, 0, 3}, 50.0f, 50.0f},
  };
  // A turned parent and a turned object: world axes differ from the object's own.
  const glm::quat parentTurn = platform::math::fromEuler({0, 0, 30});
  // Applied inside the parent's turn, so the world rotation at the start is parentTurn * ownTurn.
  const glm::quat ownTurn = platform::math::fromEuler({10, 90, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Engine engine{platform::Engine::Options{.fixedStep = 0.1}};
    platform::input::install(engine);
    QIRO::registerTrackingTypes();
    QIRO::RotatableContentController* controller = nullptr;
    engine.scenes().registerBuilder("Content", [&](platform::Scene& s) {
      auto& holder = s.createObject("Holder");
      holder.transform().setLocalRotation(parentTurn);
      auto& content = holder.createChild("Content");
      content.transform().setLocalRotation(ownTurn);
      controller = content.addComponent<QIRO::RotatableContentController>();
      controller->xSpeed = c.xSpeed;
      controller->ySpeed = c.ySpeed;
    });
    engine.scenes().loadSceneAsync("Content");
    // Lets the scene load, which runs the builder and sets controller; the rotation is read only
    // after that.
    engine.frame();
    ASSERT_NE(controller, nullptr);
    glm::quat before = controller->transform().rotation();
    // An empty Frame still advances the engine once, which is how a finger resting on the screen
    // is played.
    for (const Frame& f : c.frames) {
      for (auto& e : f) platform::input::queueTouch(e.finger, e.phase, e.position);
      engine.frame();
    }
    // Multiplying from the left turns about the world axes; before * turn would turn about the
    // object's own.
    glm::quat expected = platform::math::fromEuler(c.expectedTurn) * before;
    glm::quat now = controller->transform().rotation();
    EXPECT_TRUE(sameRotation(now, expected)) << "got " << show(now) << ", want " << show(expected);
  }
}

}  // namespace
