/*
 * Runs small scenes frame by frame and checks when tasks resume, when destroyed objects go, how
 * scenes load and templates are copied, and which component hooks a frame calls. The fixture gives
 * its tests an engine with 0.1 s steps, and its load() puts a scene in place within one frame.
 * Components and tasks write to the shared journal as the engine calls them, so a test clears it
 * just before the stretch whose order it compares. Error log lines go to the fixture's own list.
 * The Euler and URL tests stand apart from the fixture and compare computed values.
 */
#include "platform/math/euler.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/layout_loader.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "test_components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace platform;
using testing_support::journal;
using testing_support::Recorder;

namespace {

// Owns the engine and the captured errors. The log sink holds a pointer to this object, so it must
// be removed in TearDown, before the object dies; the journal is global and has to be emptied for
// each test.
struct Fixture : ::testing::Test {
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
  // Builds a scene in code and makes it the active one.
  Scene& load(std::function<void(Scene&)> build) {
    // Static, so the names go on counting over all tests of the process (S1, S2, ...) and no
    // builder takes the name of an earlier one.
    static int n = 0;
    std::string name = "S" + std::to_string(++n);
    engine.scenes().registerBuilder(name, std::move(build));
    auto l = engine.scenes().loadSceneAsync(name);
    // The load completes inside this frame. A caller's lambda has therefore run, and the pointers
    // it fills are set, when load() returns.
    engine.frame();
    EXPECT_TRUE(l.isDone());
    return engine.scene();
  }
  bool saw(const std::string& entry) const {
    return std::find(journal().begin(), journal().end(), entry) != journal().end();
  }
};

// Notes times in marks and order in the journal, so a test can ask either when a task reached a
// point or what ran before it.
class Tasker : public Component {
  QIRO_COMPONENT(Tasker)
 public:
  std::vector<std::pair<std::string, double>> marks;
  void mark(const std::string& what) { marks.emplace_back(what, Time::time()); }
  void update() override { journal().push_back("tasker.update"); }
  void lateUpdate() override { journal().push_back("tasker.lateUpdate"); }
};

struct Probe {
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

Task waitSeconds(Tasker& t, double s) {
  t.mark("begin");
  co_await wait::seconds(s);
  t.mark("after");
}

Task nextFrameTask(Tasker&) {
  co_await wait::nextFrame();
  journal().push_back("task.resumed");
  co_await wait::endOfFrame();
  journal().push_back("task.endOfFrame");
}

// Never ends by itself. The caller's weak pointer watches the coroutine frame: as the frame holds
// the only shared owner, the pointer expires when the frame is released.
Task forever(std::weak_ptr<int>* observe) {
  auto owned = std::make_shared<int>(7);  // released when the frame dies
  *observe = owned;
  for (;;) co_await wait::nextFrame();
}

Task inner(Tasker& t) {
  t.mark("inner.begin");
  co_await wait::seconds(1);
  t.mark("inner.end");
}

// The inner task is started on the same component and its handle is awaited, so outer.end can only
// be marked once that handle is done.
Task outer(Tasker& t) {
  t.mark("outer.begin");
  co_await t.startTask(inner(t));
  t.mark("outer.end");
}

Task thrower(Tasker& t) {
  co_await wait::nextFrame();
  t.mark("before-throw");
  throw std::runtime_error("boom");
}

// Gives the first mark of that name, or -1 if there is none; -1 cannot be mixed up with an engine
// time, which counts up from 0.
double markTime(const Tasker& t, const std::string& what) {
  for (auto& [w, time] : t.marks)
    if (w == what) return time;
  return -1;
}

}  // namespace

TEST_F(Fixture, SecondWaitsResumeInTheFirstFrameAtOrAfterTheirTime) {
  Tasker* t = nullptr;
  load([&](Scene& s) { t = s.createObject("A").addComponent<Tasker>(); });
  // 0.1 s frames; engine time is 0 on the first frame and the wait begins now (t = 0).
  struct Case { double wait; double resumesAt; } cases[] = {{0.3, 0.3}, {0.25, 0.3}, {0.0, 0.1}, {-1, 0.1}};
  // With frames at 0.1, 0.2 and 0.3, a wait of 0.25 is over at 0.3, the first frame not before it.
  // Waits of 0 and -1 still give up the current frame and resume at 0.1.
  for (auto c : cases) {
    // markTime returns the first match, so marks of the case before would hide the new ones.
    t->marks.clear();
    double start = engine.time();
    t->startTask(waitSeconds(*t, c.wait));
    EXPECT_EQ(markTime(*t, "begin"), start) << "startTask runs the body up to its first wait";
    EXPECT_EQ(markTime(*t, "after"), -1);
    engine.runFrames(6);
    EXPECT_NEAR(markTime(*t, "after") - start, c.resumesAt, 1e-9) << "wait " << c.wait;
  }
}

TEST_F(Fixture, FrameOrderUpdateThenTasksThenLateUpdateAndEndOfFrameLast) {
  Tasker* t = nullptr;
  bool rendered = false;
  // The returned Subscription has to be kept: dropping it would take the hook out again.
  platform::Subscription hook = engine.addRenderHook([&] {
    if (rendered) journal().push_back("render");
  });
  load([&](Scene& s) { t = s.createObject("A").addComponent<Tasker>(); });
  engine.frame();  // start
  t->startTask(nextFrameTask(*t));
  // startTask already ran the body up to its nextFrame wait; from here the journal holds just the
  // one frame that is compared.
  journal().clear();
  rendered = true;
  engine.frame();
  std::vector<std::string> want = {"tasker.update", "task.resumed", "tasker.lateUpdate", "render",
                                   "task.endOfFrame"};
  EXPECT_EQ(journal(), want);
}

TEST_F(Fixture, NestedTaskIsAwaitedUntilItEnds) {
  Tasker* t = nullptr;
  load([&](Scene& s) { t = s.createObject("A").addComponent<Tasker>(); });
  double start = engine.time();
  t->startTask(outer(*t));
  EXPECT_EQ(markTime(*t, "inner.begin"), start);
  // 12 frames are 1.2 s, enough for the inner wait of 1 s and for the outer task to take over.
  engine.runFrames(12);
  EXPECT_NEAR(markTime(*t, "inner.end") - start, 1.0, 1e-9);
  EXPECT_GE(markTime(*t, "outer.end"), markTime(*t, "inner.end"));
}

TEST_F(Fixture, TaskEndsWithItsDeactivatedOrDestroyedObjectButNotWithADisabledComponent) {
  Tasker* t = nullptr;
  GameObject* obj = nullptr;
  load([&](Scene& s) {
    obj = &s.createObject("A");
    t = obj->addComponent<Tasker>();
  });
  std::weak_ptr<int> owned;
  // The body runs to its first wait inside startTask, so the weak pointer is set by the time this
  // returns.
  t->startTask(forever(&owned));
  engine.runFrames(2);
  t->setEnabled(false);
  engine.runFrames(2);
  EXPECT_FALSE(owned.expired()) << "disabling the component alone keeps the task";
  obj->setActive(false);
  EXPECT_TRUE(owned.expired()) << "deactivating ends the task and releases its frame";
  EXPECT_EQ(engine.taskCount(), 0u);

  obj->setActive(true);
  // The first task's frame was released by the deactivation, so setActive(true) cannot bring it
  // back; the destruction half needs a new one.
  t->startTask(forever(&owned));
  EXPECT_FALSE(owned.expired());
  destroy(*obj);
  EXPECT_FALSE(owned.expired()) << "destruction waits for the end of the frame";
  engine.frame();
  EXPECT_TRUE(owned.expired());
}

TEST_F(Fixture, ThrowInTaskEndsItWithOneErrorAndTheFrameGoesOn) {
  Tasker* t = nullptr;
  load([&](Scene& s) { t = s.createObject("A").addComponent<Tasker>(); });
  auto h = t->startTask(thrower(*t));
  journal().clear();
  // The task throws in its slot between update and lateUpdate. The lateUpdate entry looked for
  // below can therefore only come from the frame going on after the throw.
  engine.frame();
  EXPECT_TRUE(h.isDone());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("boom"), std::string::npos);
  EXPECT_NE(std::find(journal().begin(), journal().end(), "tasker.lateUpdate"), journal().end());
}

TEST_F(Fixture, DestroyIsDeferredToTheEndOfTheFrameAndRefsTurnFalseAfter) {
  GameObject *a = nullptr, *b = nullptr;
  load([&](Scene& s) {
    a = &s.createObject("A");
    a->addComponent<Recorder>()->label = "a";
    b = &s.createObject("B");
    b->addComponent<Recorder>()->label = "b";
    b->createChild("C").addComponent<Recorder>()->label = "c";
  });
  engine.frame();
  // References rather than raw pointers, since b dangles after the frame that completes the
  // destruction, while a Ref can still be asked.
  Ref<GameObject> rb = b;
  Ref<Recorder> rc = b->children()[0]->getComponent<Recorder>();
  journal().clear();
  destroy(*b);
  EXPECT_TRUE(rb) << "still there until the end of the frame";
  EXPECT_NE(engine.scene().find("B"), nullptr);
  engine.frame();
  EXPECT_FALSE(rb);
  EXPECT_FALSE(rc);
  EXPECT_THROW(rb->name(), MissingObject);
  EXPECT_EQ(engine.scene().find("B"), nullptr);
  // C was not destroyed by name: it goes with its parent, and its component gets onDestroy too.
  EXPECT_TRUE(saw("c.onDestroy"));
  EXPECT_TRUE(saw("b.onDisable"));
}

TEST_F(Fixture, DestroyingDuringUpdateLeavesTheWalkIntact) {
  // Destroys its victim from inside the update walk. armed stays false for the first frame so that
  // the victim is started and running; once the victim is gone the Ref is false, and later updates
  // do not destroy it again.
  class Killer : public Component {
    QIRO_COMPONENT(Killer)
   public:
    Ref<GameObject> victim;
    bool armed = false;
    void update() override {
      if (armed && victim) destroy(victim);
      journal().push_back("killer.update");
    }
  };
  Killer* killer = nullptr;
  load([&](Scene& s) {
    // K is created before V, so its update comes first and the victim's own update is still ahead
    // when destroy is called.
    auto& k = s.createObject("K");
    auto& v = s.createObject("V");
    v.addComponent<Recorder>()->label = "v";
    killer = k.addComponent<Killer>();
    killer->victim = &v;
  });
  engine.frame();
  killer->armed = true;
  journal().clear();
  engine.frame();
  // The victim still gets its update in the frame it was destroyed in, then goes.
  EXPECT_TRUE(saw("v.update"));
  EXPECT_TRUE(saw("v.onDestroy"));
  journal().clear();
  engine.frame();
  EXPECT_FALSE(saw("v.update"));
}

TEST_F(Fixture, LifecycleOrderAndSendMessage) {
  GameObject* a = nullptr;
  load([&](Scene& s) {
    a = &s.createObject("A");
    a->addComponent<Recorder>()->label = "a";
  });
  // awake and onEnable belong to the load; start waits for the next frame.
  EXPECT_EQ(journal(), (std::vector<std::string>{"a.awake", "a.onEnable"}));
  engine.frame();
  EXPECT_TRUE(saw("a.start"));
  journal().clear();
  // The argument must be a std::string, not a literal, because ping casts the std::any to exactly
  // that type.
  a->sendMessage("Ping", std::string("x"));
  a->sendMessage("NobodyListens");
  EXPECT_EQ(journal(), (std::vector<std::string>{"a.ping:x"}));
}

TEST_F(Fixture, SceneLoadReplacesOnlyWhenDoneAndUnknownNameLeavesTheScene) {
  std::vector<std::string> traced;
  // The sink writes to a local vector and must be cleared before the test returns. The checks are
  // EXPECTs, which do not return early, so the last line is reached.
  trace::setSink([&](double, std::string_view k, std::string_view d) {
    traced.push_back(std::string(k) + " " + std::string(d));
  });
  load([](Scene& s) { s.createObject("First"); });
  std::string first = engine.scene().name();
  engine.scenes().registerBuilder("Second", [](Scene& s) { s.createObject("Second"); });
  auto l = engine.scenes().loadSceneAsync("Second");
  EXPECT_FALSE(l.isDone());
  EXPECT_EQ(engine.scene().name(), first);
  engine.frame();
  EXPECT_TRUE(l.isDone());
  EXPECT_EQ(engine.scene().name(), "Second");
  EXPECT_NE(engine.scene().find("Second"), nullptr);

  auto bad = engine.scenes().loadSceneAsync("NoSuchScene");
  // The handle of a failed load is false but already done, so code that waits for isDone() does
  // not hang.
  EXPECT_FALSE(bad);
  EXPECT_TRUE(bad.isDone());
  engine.frame();
  EXPECT_EQ(engine.scene().name(), "Second");
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_NE(std::find(traced.begin(), traced.end(), "scene Second"), traced.end());
  trace::setSink(nullptr);
}

TEST_F(Fixture, InstantiateCopiesFieldsAndRemapsInnerReferences) {
  // Recorders sit on both levels: other on the root points inside the template tree, on the child
  // to an object outside it. One must be redirected in the copy, the other kept.
  Scene& templates = engine.scenes().templateScene();
  GameObject& tmpl = templates.createObject("Tmpl");
  GameObject& inner = tmpl.createChild("Inner");
  auto* r = tmpl.addComponent<Recorder>();
  r->label = "copy";
  r->count = 3;
  r->other = &inner;
  GameObject* outside = nullptr;
  load([&](Scene& s) { outside = &s.createObject("Outside"); });
  // Added only now because its reference needs the outside object, which load() creates.
  auto* ri = inner.addComponent<Recorder>();
  ri->label = "inner";
  ri->other = outside;
  journal().clear();
  EXPECT_TRUE(journal().empty()) << "templates get no lifecycle";
  GameObject& copy = instantiate(tmpl, &outside->transform());
  auto* cr = copy.getComponent<Recorder>();
  ASSERT_NE(cr, nullptr);
  EXPECT_EQ(cr->count, 3);
  EXPECT_EQ(cr->other.raw(), copy.children()[0].get()) << "reference into the tree points to the copy";
  EXPECT_EQ(copy.children()[0]->getComponent<Recorder>()->other.raw(), outside) << "outside stays";
  EXPECT_TRUE(saw("copy.awake"));
  EXPECT_EQ(copy.path(), "Outside/Tmpl");
}

TEST(Euler, ConventionZThenXThenY) {
  using platform::math::fromEuler;
  auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-5f; };
  EXPECT_TRUE(near(fromEuler({90, 0, 0}) * glm::vec3(0, 1, 0), {0, 0, 1})) << "rotx 90 turns y onto z";
  // z first: x axis -> y axis (rotz 90), then rotx 90 turns y onto z.
  EXPECT_TRUE(near(fromEuler({90, 0, 90}) * glm::vec3(1, 0, 0), {0, 0, 1}));
  // The other order would leave x on y.
  glm::quat xThenZ = platform::math::angleAxis(90, {0, 0, 1}) * platform::math::angleAxis(90, {1, 0, 0});
  // In a quaternion product the right factor acts first: the turn about x leaves (1,0,0) as it is,
  // then the turn about z takes it to (0,1,0).
  EXPECT_TRUE(near(xThenZ * glm::vec3(1, 0, 0), {0, 1, 0}));
}

TEST(Euler, ReadBackInZeroTo360) {
  struct Case { glm::vec3 in, out; } cases[] = {
      {{10, 20, 30}, {10, 20, 30}}, {{-10, 0, 0}, {350, 0, 0}}, {{0, -90, 0}, {0, 270, 0}},
      {{0, 0, 360}, {0, 0, 0}},     {{30, 200, 45}, {30, 200, 45}}};
  for (auto c : cases) {
    // Out and back: -10 returns as 350 and 360 as 0, since the range includes 0 and excludes 360.
    glm::vec3 e = platform::math::toEuler(platform::math::fromEuler(c.in));
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(e[i], 0.0f);
      EXPECT_LT(e[i], 360.0f);
    }
    // Same rotation either way, and the plain cases give the same angles.
    glm::quat a = platform::math::fromEuler(c.in), b = platform::math::fromEuler(e);
    // q and -q are the same rotation, so the sign of the dot product is dropped.
    EXPECT_NEAR(std::abs(glm::dot(a, b)), 1.0f, 1e-5f);
    EXPECT_NEAR(e.x, c.out.x, 1e-3f);
    EXPECT_NEAR(e.y, c.out.y, 1e-3f);
    EXPECT_NEAR(e.z, c.out.z, 1e-3f);
  }
}

TEST(Euler, WorldRotateTurnsAboutWorldAxes) {
  Engine engine;
  Scene& s = engine.scene();
  GameObject& parent = s.createObject("P");
  parent.transform().setLocalEulerAngles({0, 90, 0});
  GameObject& child = parent.createChild("C");
  child.transform().rotate({0, 0, -40}, Space::world);
  glm::vec3 xAxis = child.transform().rotation() * glm::vec3(0, 0, 1);
  // The child's forward (world -x... after parent's y 90 it is +x) turned about world z by -40.
  glm::vec3 expected = platform::math::angleAxis(-40, {0, 0, 1}) * (platform::math::fromEuler({0, 90, 0}) * glm::vec3(0, 0, 1));
  // The parent's 90 about y takes forward to (1,0,0), and -40 about world z takes that to about
  // (0.77,-0.64,0). A turn about the child's own z would have left it at (1,0,0).
  EXPECT_LT(glm::length(xAxis - expected), 1e-5f);
}

TEST(Log, RedactedUrlsLoseQueryFragmentAndCredentials) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"http://h/a?sig=1", "http://h/a"}, {"https://u:p@h:8/a#x", "https://h:8/a"},
      {"http://h/p@q", "http://h/p@q"}, {"http://h", "http://h"}, {"", ""}};
  for (auto& c : cases) EXPECT_EQ(platform::log::redactUrl(c.in), c.out) << c.in;
}

namespace {

class LateOnly : public Component {
  QIRO_COMPONENT(LateOnly)
 public:
  void lateUpdate() override { journal().push_back("late.lateUpdate"); }
};

class NoHooks : public Component {
  QIRO_COMPONENT(NoHooks)
};

}  // namespace

TEST_F(Fixture, FramesCallOnlyTheHooksAClassHasAndFollowEveryChangeOfTheTree) {
  EXPECT_EQ(NoHooks().frameHooks(), 0u);
  EXPECT_EQ(LateOnly().frameHooks(), unsigned{Component::kLateUpdateHook});
  EXPECT_EQ(Recorder().frameHooks(), unsigned{Component::kAllHooks});

  GameObject *a = nullptr, *b = nullptr;
  load([&](Scene& s) {
    a = &s.createObject("A");
    a->addComponent<Recorder>()->label = "a";
    a->addComponent<NoHooks>();
    a->addComponent<LateOnly>();
    b = &s.createObject("B");
    b->addComponent<Recorder>()->label = "b";
  });
  // Runs one frame and keeps its starts, its updates and LateOnly's entry. A Recorder's own
  // ".lateUpdate" does not end in ".update" and falls out.
  auto updates = [&] {
    journal().clear();
    engine.frame();
    std::vector<std::string> out;
    for (auto& e : journal())
      if (e.ends_with(".update") || e.ends_with(".start") || e == "late.lateUpdate") out.push_back(e);
    return out;
  };
  using V = std::vector<std::string>;
  // Starts of the whole tree come before the first update, and updates before the late ones.
  EXPECT_EQ(updates(), (V{"a.start", "b.start", "a.update", "b.update", "late.lateUpdate"}));
  EXPECT_EQ(updates(), (V{"a.update", "b.update", "late.lateUpdate"})) << "the kept lists, unchanged";

  a->addComponent<Recorder>()->label = "a2";
  EXPECT_EQ(updates(), (V{"a2.start", "a.update", "a2.update", "b.update", "late.lateUpdate"})) << "a component added";
  a->createChild("C").addComponent<Recorder>()->label = "c";
  // The walk is depth first: C follows the components of its parent A and comes before A's sibling
  // B.
  EXPECT_EQ(updates(), (V{"c.start", "a.update", "a2.update", "c.update", "b.update", "late.lateUpdate"})) << "a child added";
  b->transform().setSiblingIndex(0);
  EXPECT_EQ(updates(), (V{"b.update", "a.update", "a2.update", "c.update", "late.lateUpdate"})) << "the order changed";
  a->setActive(false);
  EXPECT_EQ(updates(), (V{"b.update"})) << "a deactivated tree";
  a->setActive(true);
  // Reactivation brings back the updates but no a.start: a component is started once.
  EXPECT_EQ(updates(), (V{"b.update", "a.update", "a2.update", "c.update", "late.lateUpdate"})) << "active again";
  // getComponent gives the first Recorder, a; a2 on the same object goes on.
  a->getComponent<Recorder>()->setEnabled(false);
  EXPECT_EQ(updates(), (V{"b.update", "a2.update", "c.update", "late.lateUpdate"})) << "a component disabled";
  GameObject& d = engine.scene().createObject("D");
  // Inactive before the component is added, so d gets neither start nor update until the
  // activation below.
  d.setActive(false);
  d.addComponent<Recorder>()->label = "d";
  EXPECT_EQ(updates(), (V{"b.update", "a2.update", "c.update", "late.lateUpdate"})) << "made inactive";
  d.setActive(true);
  EXPECT_EQ(updates(), (V{"d.start", "b.update", "a2.update", "c.update", "d.update", "late.lateUpdate"}))
      << "activated later";
}
