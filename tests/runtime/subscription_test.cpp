// Callbacks registered on events and callback lists: how long they stay and what an invoke sees
// when the list changes under it.
#include "platform/runtime/engine.h"
#include "platform/runtime/event.h"
#include "platform/runtime/log.h"
#include "platform/runtime/subscription.h"
#include "test_components.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;
using testing_support::Recorder;

namespace {

// Brings up an engine with an empty active scene and collects error log lines, which is how a
// throwing listener becomes visible. The sink points to this fixture and is removed before it
// dies.
struct Subscriptions : ::testing::Test {
  Engine engine{Engine::Options{.fixedStep = 0.1}};
  std::vector<std::string> errors;
  void SetUp() override {
    testing_support::registerTestTypes();
    log::setStderr(false);
    log::setSink([this](log::Level l, std::string_view t) {
      if (l == log::Level::error) errors.emplace_back(t);
    });
    engine.scenes().registerBuilder("S", [](Scene&) {});
    engine.scenes().loadSceneAsync("S");
    engine.frame();
  }
  void TearDown() override {
    log::setSink(nullptr);
    log::setStderr(true);
  }
};

TEST_F(Subscriptions, AnOwnerBoundListenerRunsUntilTheFrameItsOwnerWasDestroyedIn) {
  // Each owner is one way an owner goes: its component alone, its whole object, its parent.
  struct Case {
    const char* name;
    void (*kill)(GameObject& parent, GameObject& object, Recorder& component);
  };
  const Case cases[] = {
      {"the component is destroyed", [](GameObject&, GameObject&, Recorder& c) { destroy(c); }},
      {"its object is destroyed", [](GameObject&, GameObject& o, Recorder&) { destroy(o); }},
      {"the parent is destroyed", [](GameObject& p, GameObject&, Recorder&) { destroy(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject& parent = engine.scene().createObject("Parent");
    GameObject& object = engine.scene().createObject("Object", &parent.transform());
    Recorder& owner = *object.addComponent<Recorder>();
    Event<int> event;
    std::vector<int> got;
    // No Subscription is kept here: the owner alone decides how long the listener stays.
    event.addListener(owner, [&](int v) { got.push_back(v); });
    event.invoke(1);
    c.kill(parent, object, owner);
    event.invoke(2);  // the owner stays valid until the end of the frame
    engine.frame();
    event.invoke(3);
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    // The entry is gone from the list, not only skipped.
    EXPECT_EQ(event.listenerCount(), 0u);
  }
}

TEST_F(Subscriptions, AHeldSubscriptionKeepsItsListenerUntilItIsResetMovedOverOrDestroyed) {
  CallbackList<> list;
  std::vector<std::string> got;
  Subscription a = list.add([&] { got.push_back("a"); });
  Subscription b = list.add([&] { got.push_back("b"); });
  {
    Subscription scoped = list.add([&] { got.push_back("scoped"); });
    // invoke() returns the number of callbacks it ran: a, b and scoped. The block's end then
    // removes the third.
    EXPECT_EQ(list.invoke("probe"), 3);
  }
  // The registration goes along with the move, so the listener outlives a's hold on it and still
  // runs once per invoke.
  Subscription moved = std::move(a);
  EXPECT_TRUE(moved.active());
  EXPECT_EQ(list.invoke("probe"), 2);
  moved = std::move(b);  // the listener that was held before goes
  EXPECT_EQ(list.invoke("probe"), 1);
  moved.reset();
  EXPECT_FALSE(moved.active());
  EXPECT_EQ(list.invoke("probe"), 0);
  // By invokes: a, b, scoped, then a, b, then b alone; the invoke after reset() adds nothing.
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "scoped", "a", "b", "b"}));
  EXPECT_TRUE(list.empty());
}

TEST_F(Subscriptions, ChangesDuringAnInvokeShowFromTheNextOneAndAThrowStopsNoOther) {
  Event<> event;
  std::vector<std::string> got;
  // Declared ahead of the listeners that capture them by reference. later is filled only after
  // first is registered, but before the invoke that resets it.
  Subscription added, later;
  Subscription first = event.addListener([&] {
    got.push_back("first");
    // Added during the invoke: runs from the next one.
    if (!added.active()) added = event.addListener([&] { got.push_back("added"); });
    later.reset();  // removed before its turn: does not run
  });
  Subscription thrower = event.addListener([&] {
    got.push_back("thrower");
    throw std::runtime_error("broken listener");
  });
  later = event.addListener([&] { got.push_back("later"); });
  Subscription last = event.addListener([&] { got.push_back("last"); });

  event.invoke();
  EXPECT_EQ(got, (std::vector<std::string>{"first", "thrower", "last"}));
  got.clear();
  event.invoke();
  // added was appended, so it runs after last. The active() check in first keeps the second invoke
  // from adding another.
  EXPECT_EQ(got, (std::vector<std::string>{"first", "thrower", "last", "added"}));
  // One error per invoke, as thrower stays registered after it throws.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("event listener"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("broken listener"), std::string::npos) << errors[0];
}

TEST_F(Subscriptions, AListenerThatDestroysItsOwnOwnerFinishesAndOthersStillRun) {
  GameObject& object = engine.scene().createObject("Object");
  Recorder& owner = *object.addComponent<Recorder>();
  Event<> event;
  int selfRuns = 0, otherRuns = 0;
  event.addListener(owner, [&] {
    ++selfRuns;
    // Destruction waits for the end of the frame, so the listener is not torn down while it runs.
    destroy(object);
  });
  Subscription other = event.addListener([&] { ++otherRuns; });
  event.invoke();
  engine.frame();
  event.invoke();
  EXPECT_EQ(selfRuns, 1);
  // Both invokes reach it: the first although the listener before it destroyed its owner, the
  // second although that listener is gone.
  EXPECT_EQ(otherRuns, 2);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
