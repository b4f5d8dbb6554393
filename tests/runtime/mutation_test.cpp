// Tasks and objects changed from inside callbacks: what the engine walks must stay intact, a task
// ends the same way wherever it ends, and a move keeps the owning and the mirrored child lists equal.
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "test_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace platform;
using testing_support::journal;
using testing_support::Recorder;

namespace {

struct Mutation : ::testing::Test {
  Engine engine{Engine::Options{.fixedStep = 0.1}};
  std::vector<std::string> errors;
  void SetUp() override {
    testing_support::registerTestTypes();
    journal().clear();
    log::setStderr(false);
    log::setSink([this](log::Level l, std::string_view t) {
      if (l == log::Level::error) errors.emplace_back(t);
    });
  }
  void TearDown() override {
    log::setSink(nullptr);
    log::setStderr(true);
  }
  Scene& load(std::function<void(Scene&)> build) {
    static int n = 0;
    std::string name = "M" + std::to_string(++n);
    engine.scenes().registerBuilder(name, std::move(build));
    engine.scenes().loadSceneAsync(name);
    engine.frame();
    return engine.scene();
  }
  int count(const std::string& entry) const {
    return static_cast<int>(std::count(journal().begin(), journal().end(), entry));
  }
};

// Runs `action` from its update, once, when armed.
class Actor : public Component {
  QIRO_COMPONENT(Actor)
 public:
  std::function<void()> action;
  void update() override {
    if (auto a = std::exchange(action, nullptr)) a();
  }
};

// Whatever a task's frame owns; its destructor runs when the frame is destroyed.
struct FrameGuard {
  std::function<void()> onRelease;
  ~FrameGuard() {
    if (onRelease) onRelease();
  }
};

Task holding(std::shared_ptr<FrameGuard> guard) {
  auto keep = std::move(guard);
  for (;;) co_await wait::nextFrame();
}

Task waitLong(int* resumed) {
  co_await wait::seconds(100);
  ++*resumed;
}

// The owning list and the transform's mirror name the same children in the same order, and every
// child names its parent; for the whole scene.
void expectListsAgree(const Scene& scene) {
  scene.forEach([](GameObject& g) {
    const auto& owned = g.children();
    const auto& mirror = g.transform().children();
    ASSERT_EQ(owned.size(), mirror.size()) << g.path();
    for (std::size_t i = 0; i < owned.size(); ++i) {
      EXPECT_EQ(&owned[i]->transform(), mirror[i]) << g.path() << " child " << i;
      EXPECT_EQ(owned[i]->parent(), &g) << owned[i]->path();
      EXPECT_EQ(owned[i]->scene(), g.scene()) << owned[i]->path();
    }
  });
  for (auto& r : scene.roots()) EXPECT_EQ(r->parent(), nullptr) << r->path();
}

}  // namespace

TEST_F(Mutation, ATaskIsMarkedDoneBeforeItsFrameIsDestroyedWhereverItEnds) {
  // Each way a task can end while it waits: its object destroyed, deactivated, its component
  // destroyed, the engine going away. The frame's destructors must already see the task as done.
  struct Case {
    const char* name;
    std::function<void(GameObject&, Component&)> end;
    int framesAfter;
  };
  const Case cases[] = {
      {"object destroyed", [](GameObject& g, Component&) { destroy(g); }, 1},
      {"object deactivated", [](GameObject& g, Component&) { g.setActive(false); }, 0},
      {"component destroyed", [](GameObject&, Component& c) { destroy(c); }, 1},
      {"parent deactivated", [](GameObject& g, Component&) { g.parent()->setActive(false); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject* obj = nullptr;
    Actor* owner = nullptr;
    load([&](Scene& s) {
      obj = &s.createObject("Holder").createChild("Obj");
      owner = obj->addComponent<Actor>();
    });
    auto guard = std::make_shared<FrameGuard>();
    TaskHandle handle;
    bool released = false, doneWhenReleased = false;
    guard->onRelease = [&] {
      released = true;
      doneWhenReleased = handle.isDone();
    };
    handle = owner->startTask(holding(std::move(guard)));
    engine.frame();
    ASSERT_FALSE(released);
    c.end(*obj, *owner);
    engine.runFrames(c.framesAfter);
    EXPECT_TRUE(released);
    EXPECT_TRUE(doneWhenReleased);
    EXPECT_TRUE(handle.isDone());
    EXPECT_EQ(engine.taskCount(), 0u);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(Mutation, ATaskEndsWhenTheEngineGoesAndIsDoneBeforeItsFrameDies) {
  bool doneWhenReleased = false;
  TaskHandle handle;
  {
    Engine own{Engine::Options{.fixedStep = 0.1}};
    own.scenes().registerBuilder("Own", [](Scene& s) { s.createObject("A").addComponent<Actor>(); });
    own.scenes().loadSceneAsync("Own");
    own.frame();
    auto guard = std::make_shared<FrameGuard>();
    guard->onRelease = [&] { doneWhenReleased = handle.isDone(); };
    handle = own.scene().find("A")->getComponent<Actor>()->startTask(holding(std::move(guard)));
  }
  EXPECT_TRUE(handle.isDone());
  EXPECT_TRUE(doneWhenReleased);
}

TEST_F(Mutation, AFrameThatStartsTasksWhileItDiesLeavesTheTaskListIntact) {
  // Destroying many frames at once, each starting a task on a live component from its destructor,
  // grows the task list while the engine ends tasks: every new task must still run.
  Actor *doomed = nullptr, *survivor = nullptr;
  GameObject* doomedObj = nullptr;
  load([&](Scene& s) {
    doomedObj = &s.createObject("Doomed");
    doomed = doomedObj->addComponent<Actor>();
    survivor = s.createObject("Survivor").addComponent<Actor>();
  });
  int resumed = 0;
  std::vector<TaskHandle> started;
  constexpr int kTasks = 40;
  for (int i = 0; i < kTasks; ++i) {
    auto guard = std::make_shared<FrameGuard>();
    guard->onRelease = [&] { started.push_back(survivor->startTask(waitLong(&resumed))); };
    doomed->startTask(holding(std::move(guard)));
  }
  EXPECT_EQ(engine.taskCount(), static_cast<std::size_t>(kTasks));
  doomedObj->setActive(false);
  ASSERT_EQ(started.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(engine.taskCount(), static_cast<std::size_t>(kTasks)) << "the old ended, the new wait";
  for (auto& h : started) EXPECT_FALSE(h.isDone());
  engine.runFor(101);
  EXPECT_EQ(resumed, kTasks);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Mutation, ATaskWhoseObjectDiesWhileItWaitsOnAnotherTaskEndsAndTheOtherGoesOn) {
  Actor *a = nullptr, *b = nullptr;
  GameObject* aObj = nullptr;
  load([&](Scene& s) {
    aObj = &s.createObject("A");
    a = aObj->addComponent<Actor>();
    b = s.createObject("B").addComponent<Actor>();
  });
  int innerDone = 0;
  bool outerResumed = false;
  TaskHandle inner = b->startTask(waitLong(&innerDone));
  auto outer = [](TaskHandle waitOn, bool* resumed) -> Task {
    co_await waitOn;
    *resumed = true;
  };
  TaskHandle outerHandle = a->startTask(outer(inner, &outerResumed));
  engine.frame();
  destroy(*aObj);
  engine.frame();
  EXPECT_TRUE(outerHandle.isDone());
  EXPECT_FALSE(inner.isDone());
  engine.runFor(101);
  EXPECT_EQ(innerDone, 1);
  EXPECT_FALSE(outerResumed) << "a task of a destroyed object never resumes";
}

TEST_F(Mutation, UpdatesThatDestroyReparentOrInstantiateKeepTheWalkAndTheListsIntact) {
  // In one frame's update step: an object is moved under a later sibling, one is destroyed, a
  // template is copied in, and an object is moved to the front of its siblings. The snapshot
  // still gives each object of the frame's start one update; the copy gets its first next frame.
  Actor* actor = nullptr;
  GameObject *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  load([&](Scene& s) {
    actor = s.createObject("Actor").addComponent<Actor>();
    a = &s.createObject("A");
    a->addComponent<Recorder>()->label = "a";
    b = &s.createObject("B");
    b->addComponent<Recorder>()->label = "b";
    c = &b->createChild("C");
    c->addComponent<Recorder>()->label = "c";
    d = &b->createChild("D");
    d->addComponent<Recorder>()->label = "d";
  });
  engine.frame();
  Ref<GameObject> copy;
  actor->action = [&] {
    a->transform().setParent(&c->transform());  // a root moves deeper, under a later object
    destroy(*b->children()[0]);                 // C goes at the end of the frame, with A under it
    d->transform().setParent(nullptr);          // D becomes a root
    d->transform().setSiblingIndex(0);
    GameObject& made = instantiate(*b);
    made.setName("Copy");
    copy = &made;
  };
  journal().clear();
  engine.frame();
  for (const char* label : {"a", "b", "c", "d"}) EXPECT_EQ(count(std::string(label) + ".update"), 1) << label;
  EXPECT_EQ(count("b.awake"), 1) << "the copy of B is awoken at once";
  EXPECT_EQ(count("b.start"), 0) << "and starts in the next frame";
  EXPECT_TRUE(journal().end() != std::find(journal().begin(), journal().end(), "c.onDestroy"));
  EXPECT_TRUE(journal().end() != std::find(journal().begin(), journal().end(), "a.onDestroy"))
      << "A went with C, its new parent";
  ASSERT_TRUE(copy);
  EXPECT_EQ(engine.scene().roots()[0].get(), d);
  expectListsAgree(engine.scene());
  journal().clear();
  engine.frame();
  EXPECT_EQ(count("b.update"), 2) << "B and its copy";
  EXPECT_EQ(count("c.update"), 1) << "only the copy's C";
  EXPECT_EQ(count("d.update"), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Mutation, OnDestroyThatRescuesAChildKeepsItAlive) {
  class Rescuer : public Component {
    QIRO_COMPONENT(Rescuer)
   public:
    Ref<GameObject> child;
    void onDestroy() override {
      if (GameObject* g = child.lock()) g->transform().setParent(nullptr);
    }
  };
  GameObject *parent = nullptr, *child = nullptr;
  load([&](Scene& s) {
    parent = &s.createObject("Parent");
    child = &parent->createChild("Child");
    child->addComponent<Recorder>()->label = "child";
    parent->addComponent<Rescuer>()->child = child;
  });
  Ref<GameObject> rescued = child;
  destroy(*parent);
  engine.frame();
  ASSERT_TRUE(rescued);
  EXPECT_EQ(rescued->parent(), nullptr);
  EXPECT_EQ(engine.scene().find("Child"), rescued.raw());
  EXPECT_EQ(engine.scene().find("Parent"), nullptr);
  expectListsAgree(engine.scene());
}

TEST_F(Mutation, SiblingMovesAndCyclesKeepTheListsTogether) {
  GameObject* root = nullptr;
  load([&](Scene& s) {
    root = &s.createObject("Root");
    for (const char* n : {"0", "1", "2", "3"}) root->createChild(n);
  });
  auto order = [&] {
    std::string o;
    for (auto& c : root->children()) o += c->name();
    return o;
  };
  root->children()[3]->transform().setSiblingIndex(0);
  EXPECT_EQ(order(), "3012");
  root->children()[0]->transform().setSiblingIndex(99);
  EXPECT_EQ(order(), "0123");
  GameObject& one = *root->children()[1];
  one.transform().setParent(&root->children()[2]->transform());
  EXPECT_EQ(order(), "023");
  // A move under its own descendant is refused and changes nothing.
  root->transform().setParent(&one.transform());
  EXPECT_EQ(root->parent(), nullptr);
  EXPECT_EQ(errors.size(), 1u);
  expectListsAgree(engine.scene());
}
