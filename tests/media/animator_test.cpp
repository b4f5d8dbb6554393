// Animators on the virtual clock: play modes as a table, triggers, integer states, copies.
#include "platform/media/animator.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <cmath>

using namespace platform;

namespace {

// A clip that moves `path` along x from 0 to 1 in one second.
std::shared_ptr<AnimationClip> slide(const std::string& name, const std::string& path, AnimationWrapMode mode,
                                     AnimationWrapMode authored = AnimationWrapMode::clipDefault) {
  auto clip = std::make_shared<AnimationClip>();
  clip->name = name;
  clip->length = 1;
  // `mode` is the clip's play mode and `authored` its own default, which the play-mode table
  // expects to count when the first names no mode.
  clip->wrapMode = mode;
  clip->defaultWrapMode = authored;
  AnimationCurve c;
  c.path = path;
  c.property = AnimationCurve::Property::position;
  c.times = {0, 1};
  // Three floats per key, laid end to end: (0,0,0) at 0 s and (1,0,0) at 1 s. Halfway x is 0.5, so
  // during the first pass x equals the elapsed seconds.
  c.values = {0, 0, 0, 1, 0, 0};
  clip->curves.push_back(c);
  return clip;
}

struct Fixture : ::testing::Test {
  // An eighth of a second per frame: every sample time below is a whole number of frames.
  Engine engine{Engine::Options{.fixedStep = 0.125}};
  void SetUp() override {
    registerAnimatorTypes();
    log::setStderr(false);
  }
  void TearDown() override { log::setStderr(true); }

  GameObject* root = nullptr;
  GameObject* box = nullptr;
  Animator* animator = nullptr;
  double startedAt = 0;

  void build(std::shared_ptr<AnimatorController> controller) {
    // One test may build several scenes in the same engine, so each gets a name of its own.
    static int n = 0;
    std::string name = "A" + std::to_string(++n);
    // The builder runs later, inside frame(), and stays registered after build() returns, so it
    // holds the controller by value. The object pointers it sets refer to the newest scene.
    engine.scenes().registerBuilder(name, [&, controller](Scene& s) {
      root = &s.createObject("Root");
      // The curves find their target by this name, relative to the animator's object.
      box = &root->createChild("Box");
      animator = root->addComponent<Animator>();
      animator->runtimeAnimatorController = controller;
    });
    engine.scenes().loadSceneAsync(name);
    engine.frame();  // built and swapped in
    engine.frame();  // started: the default state begins now
    startedAt = engine.time();
  }
  // Runs to `t` seconds after the start and reads the box's x.
  float xAt(double t) {
    while (engine.time() + 1e-9 < startedAt + t) engine.frame();
    return box->transform().localPosition().x;
  }
};

TEST_F(Fixture, PlayModesOnTheVirtualClock) {
  using M = AnimationWrapMode;
  struct Case {
    const char* name;
    M mode;
    M authored;
    float x[5];  // at 0.25, 0.75, 1.25, 1.75 and 2.5 s
    bool playingAtEnd;
  };
  // Past the first second the modes part. At 1.25 s loop gives 0.25, ping-pong runs back to 0.75,
  // hold stays at 1 and once returns to the starting 0. The authored mode differs from the chosen
  // one in the first four rows, so using the wrong one would show.
  const Case cases[] = {
      {"once", M::once, M::loop, {0.25f, 0.75f, 0, 0, 0}, false},
      {"loop", M::loop, M::once, {0.25f, 0.75f, 0.25f, 0.75f, 0.5f}, true},
      {"ping-pong", M::pingPong, M::once, {0.25f, 0.75f, 0.75f, 0.25f, 0.5f}, true},
      {"hold the last frame", M::clampForever, M::once, {0.25f, 0.75f, 1, 1, 1}, true},
      {"default: the clip's own loop", M::clipDefault, M::loop, {0.25f, 0.75f, 0.25f, 0.75f, 0.5f}, true},
      {"default without its own: once", M::clipDefault, M::clipDefault, {0.25f, 0.75f, 0, 0, 0}, false},
      {"no play mode: the clip's own", static_cast<M>(3), M::pingPong, {0.25f, 0.75f, 0.75f, 0.25f, 0.5f}, true},
  };
  const double times[5] = {0.25, 0.75, 1.25, 1.75, 2.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = std::make_shared<AnimatorController>();
    controller->animationClips.push_back(slide("Slide", "Box", c.mode, c.authored));
    build(controller);
    // Each time is a whole number of 0.125 s frames, for example 10 frames for 1.25 s, so no
    // sample falls between two frames.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(xAt(times[i]), c.x[i], 1e-5f) << "at " << times[i] << " s";
    EXPECT_EQ(animator->isPlaying(), c.playingAtEnd);
  }
}

TEST_F(Fixture, TriggersAndIntegerParametersChooseStates) {
  auto controller = std::make_shared<AnimatorController>();
  // Its path names no object in the scene, so the box stays at 0 until Jump plays.
  controller->animationClips.push_back(slide("Idle", "Missing", AnimationWrapMode::loop));
  controller->animationClips.push_back(slide("Jump", "Box", AnimationWrapMode::clampForever));
  controller->triggers["tap"] = "Jump";
  // An empty state name stands for playing nothing: value 0 leaves the animator without a state,
  // value 1 starts Jump.
  controller->integerStates = {{"animationID", 1, "Jump"}, {"animationID", 0, ""}};
  build(controller);
  EXPECT_EQ(animator->currentState(), "Idle") << "the first clip when no default state is named";
  xAt(0.5);
  EXPECT_EQ(box->transform().localPosition().x, 0) << "a curve whose object is missing moves nothing";

  // Both triggers are set before a single frame, which shows that using up the mapped one leaves
  // the other alone.
  animator->setTrigger("tap");
  animator->setTrigger("swipeup");
  engine.frame();
  EXPECT_EQ(animator->currentState(), "Jump");
  EXPECT_FALSE(animator->getTrigger("tap")) << "a mapped trigger is used up";
  EXPECT_TRUE(animator->getTrigger("swipeup")) << "an unmapped one stays set";
  double jumpStart = engine.time();
  while (engine.time() < jumpStart + 0.5 - 1e-9) engine.frame();
  EXPECT_NEAR(box->transform().localPosition().x, 0.5f, 1e-5f);

  animator->setInteger("animationID", 0);
  engine.frame();
  EXPECT_EQ(animator->currentState(), "");
  EXPECT_FALSE(animator->isPlaying());
  // The box was halfway through Jump, near 0.5. The comparison below is exact because nothing may
  // write to the position while no state plays.
  float held = box->transform().localPosition().x;
  engine.runFor(0.5);
  EXPECT_EQ(box->transform().localPosition().x, held) << "idle keeps the pose";

  animator->setInteger("animationID", 1);
  engine.frame();
  EXPECT_EQ(animator->currentState(), "Jump");
  EXPECT_EQ(animator->getInteger("animationID"), 1);
  EXPECT_FALSE(animator->play("NoSuchClip"));
}

TEST_F(Fixture, ACopyAnimatesItsOwnTreeAndSharesTheController) {
  auto controller = std::make_shared<AnimatorController>();
  controller->animationClips.push_back(slide("Slide", "Box", AnimationWrapMode::clampForever));
  build(controller);
  // The copy is made once the original is already playing, so the two clocks start one frame
  // apart.
  GameObject& copy = instantiate(*root);
  engine.frame();  // the copy starts
  double copyStart = engine.time();
  auto* copied = copy.getComponent<Animator>();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->runtimeAnimatorController, controller);
  while (engine.time() < copyStart + 0.5 - 1e-9) engine.frame();
  Transform* copyBox = copy.transform().find("Box");
  ASSERT_NE(copyBox, nullptr);
  EXPECT_NEAR(copyBox->localPosition().x, 0.5f, 1e-5f);
  // When the copy reaches 0.5 s the original is at 0.625 s, the extra frame being the one that
  // started the copy. A shared clock would give both the same x. The min() covers the held last
  // frame.
  EXPECT_NEAR(box->transform().localPosition().x, std::min(1.0, engine.time() - startedAt), 1e-5f)
      << "the original keeps its own time";
}

TEST(AnimationCurve, StepHoldsAndRotationsTakeTheShorterArc) {
  AnimationCurve step;
  step.interpolation = AnimationCurve::Interpolation::step;
  step.times = {0, 1, 2};
  // Three floats per key, so x is 0, 5 and 9. A step curve keeps the earlier key until the next
  // one is reached: 0.99 still gives 0, and 1.5 gives 5 with no blending.
  step.values = {0, 0, 0, 5, 0, 0, 9, 0, 0};
  EXPECT_EQ(step.evaluate(0.99f).x, 0);
  EXPECT_EQ(step.evaluate(1.5f).x, 5);
  EXPECT_EQ(step.evaluate(7).x, 9) << "after the last key the last value holds";
  EXPECT_EQ(step.evaluate(-1).x, 0);

  AnimationCurve turn;
  turn.property = AnimationCurve::Property::rotation;
  turn.times = {0, 1};
  glm::quat a = glm::angleAxis(glm::radians(10.0f), glm::vec3(0, 1, 0));
  // -10 degrees, written the long way round: the quaternion lies in the other hemisphere.
  glm::quat b = glm::angleAxis(glm::radians(350.0f), glm::vec3(0, 1, 0));
  // Rotation keys take four floats with w last, while the glm::quat constructor used below takes w
  // first.
  turn.values = {a.x, a.y, a.z, a.w, b.x, b.y, b.z, b.w};
  glm::vec4 mid = turn.evaluate(0.5f);
  glm::quat q(mid.w, mid.x, mid.y, mid.z);
  glm::vec3 forward = q * glm::vec3(0, 0, 1);
  // The half angles are 5 and 175 degrees, so the dot product is cos 170, about -0.98. Blending
  // without flipping one sign would pass through 180 degrees and leave forward.z at -1.
  EXPECT_NEAR(forward.x, 0, 1e-5f) << "halfway between +10 and -10 degrees is straight ahead";
  EXPECT_NEAR(forward.z, 1, 1e-5f);

  AnimationCurve broken;
  broken.times = {0, 1};
  // Two position keys need six floats.
  broken.values = {1, 2, 3};  // one key's worth for two keys
  EXPECT_FALSE(broken.valid());
}

}  // namespace
