// What an engine owns (its services and their hooks) and several engines in one process.
#include "platform/runtime/component.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// One list shared by the tests, so a test that compares it clears it first. Being static, it
// outlives the engines whose destructors write to it.
std::vector<std::string>& events() {
  static std::vector<std::string> e;
  return e;
}

// A service that says when it goes and whether the engine still has the scene then.
class NamedService : public Service {
 public:
  explicit NamedService(std::string name) : name_(std::move(name)) {}
  ~NamedService() override { events().push_back(name_ + " gone"); }

 private:
  std::string name_;
};
class OtherService : public NamedService {
 public:
  OtherService() : NamedService("other") {}
};

// Notes its engine's time at every update, and when it is destroyed.
class Clock : public Component {
  QIRO_COMPONENT(Clock)
 public:
  std::string label;
  std::vector<long> seen;
  // Rounding to whole milliseconds lets the tests compare exactly: three steps of 0.1 may not add
  // up to exactly 0.3, but they round to 300.
  void update() override { seen.push_back(std::lround(Time::time() * 1000)); }  // milliseconds
  // Asks for the service at the moment of destruction, so the suffix appears only if
  // Engine::current() still answers and still holds its services while the scene is torn down.
  void onDestroy() override {
    events().push_back(label + " destroyed" + (Engine::current().service<NamedService>() ? " with services" : ""));
  }
};

// The load is asynchronous, so one frame runs before engine.scene() is used. The Clock is added
// after that frame and doesn't record it: with a step of 0.1 its first entry is 100. Hooks added
// before this call do run in that frame.
Clock& addClock(Engine& engine, const std::string& name) {
  engine.scenes().registerBuilder(name, [](Scene&) {});
  engine.scenes().loadSceneAsync(name);
  engine.frame();
  Clock& c = *engine.scene().createObject("Clock").addComponent<Clock>();
  c.label = name;
  return c;
}

TEST(EngineServices, ServicesGoInReverseAfterTheSceneAndTheirHooksWithThem) {
  events().clear();
  // Declared outside the engine's block because the hooks hold a reference to it.
  std::vector<std::string> ran;
  {
    Engine engine{Engine::Options{.fixedStep = 0.1}};
    auto& first = engine.install(std::make_unique<NamedService>("first"));
    // The service keeps the hook's subscription, which ties the hook's life to the service's.
    first.keep(engine.addPollHook([&] { ran.push_back("first poll"); }));
    auto& second = engine.install(std::make_unique<OtherService>());
    second.keep(engine.addRenderHook([&] { ran.push_back("second render"); }));
    EXPECT_EQ(engine.service<NamedService>(), &first) << "the first installed of that type";
    EXPECT_EQ(engine.service<OtherService>(), &second);
    addClock(engine, "scene");
    // The frame inside addClock has already run both hooks; only the next one is to be counted.
    ran.clear();
    engine.frame();
    EXPECT_EQ(ran, (std::vector<std::string>{"first poll", "second render"}));
  }
  // The scene goes first, while its components can still reach the services, then the services in
  // reverse order of installation.
  EXPECT_EQ(events(), (std::vector<std::string>{"scene destroyed with services", "other gone", "first gone"}));
}

TEST(EngineServices, AHookRunsWhileItsSubscriptionLivesAndOneAddedDuringItsStepFromTheNextFrame) {
  Engine engine{Engine::Options{.fixedStep = 0.1}};
  int polls = 0, inputs = 0, added = 0;
  Subscription late;
  Subscription poll = engine.addPollHook([&] { ++polls; });
  Subscription input = engine.addInputHook([&] {
    ++inputs;
    // Without the active() check, later input steps would add the hook again and replace the
    // subscription. Frame 1 adds it, so of three frames it runs in the second and third: added is
    // 2 while inputs is 3.
    if (!late.active()) late = engine.addInputHook([&] { ++added; });
  });
  engine.frame();
  EXPECT_EQ(added, 0) << "added during the input step";
  // Ends the poll hook after one frame, which is why polls stays at 1 through the next two.
  poll.reset();
  engine.runFrames(2);
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(inputs, 3);
  EXPECT_EQ(added, 2);
}

TEST(EngineServices, TwoEnginesInOneProcessEachRunTheirOwnFramesAndEitherMayGoFirst) {
  events().clear();
  // Both orders of destruction are tried, since Engine::current() has to end up at the survivor
  // whether the older or the newer engine goes.
  for (bool olderFirst : {true, false}) {
    SCOPED_TRACE(olderFirst ? "the older engine goes first" : "the newer engine goes first");
    auto a = std::make_unique<Engine>(Engine::Options{.fixedStep = 0.1});
    Clock& clockA = addClock(*a, "A");
    int pollsA = 0, pollsB = 0;
    // The hook is added after addClock's frame, so pollsA counts just the three frames of the loop
    // below.
    a->install(std::make_unique<NamedService>("a")).keep(a->addPollHook([&] { ++pollsA; }));
    auto b = std::make_unique<Engine>(Engine::Options{.fixedStep = 0.25});
    Clock& clockB = addClock(*b, "B");
    b->install(std::make_unique<NamedService>("b")).keep(b->addPollHook([&] { ++pollsB; }));
    EXPECT_EQ(&Engine::current(), b.get()) << "the newest, outside any frame";

    // Interleaved frames: each engine's components see that engine's clock.
    for (int i = 0; i < 3; ++i) {
      a->frame();
      b->frame();
    }
    EXPECT_EQ(clockA.seen, (std::vector<long>{100, 200, 300}));
    EXPECT_EQ(clockB.seen, (std::vector<long>{250, 500, 750}));
    EXPECT_EQ(pollsA, 3);
    EXPECT_EQ(pollsB, 3);

    // References, not moves: resetting gone or stays empties a or b itself.
    std::unique_ptr<Engine>& gone = olderFirst ? a : b;
    std::unique_ptr<Engine>& stays = olderFirst ? b : a;
    gone.reset();
    ASSERT_TRUE(Engine::exists());
    EXPECT_EQ(&Engine::current(), stays.get());
    stays->frame();
    // Picks the survivor's Clock, as the other was destroyed with its engine. Three frames in the
    // loop and one after make four entries.
    EXPECT_EQ((olderFirst ? clockB : clockA).seen.size(), 4u) << "the other engine goes on";
    stays.reset();
    EXPECT_FALSE(Engine::exists());
  }
  // Four entries for each pass. The first destroys A's engine and then B's, the second B's and
  // then A's, and within an engine the component goes before the service.
  EXPECT_EQ(events(), (std::vector<std::string>{"A destroyed with services", "a gone", "B destroyed with services",
                                                "b gone", "B destroyed with services", "b gone",
                                                "A destroyed with services", "a gone"}));
}

}  // namespace
