// The AR engine's components and services on the scripted camera and the virtual clock.
#include "platform/ar/ar_camera.h"
#include "platform/ar/backend.h"
#include "platform/ar/camera_device.h"
#include "platform/ar/cloud_recognition.h"
#include "platform/ar/cloud_recognition_handler.h"
#include "platform/ar/controller.h"
#include "platform/ar/headless_backend.h"
#include "platform/ar/image_target.h"
#include "platform/ar/register.h"
#include "platform/ar/target_finder.h"
#include "platform/ar/trackable_event_handler.h"
#include "platform/render/components.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/ui/widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <functional>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::ar;

namespace {

// Keeps what "TargetCreated" brought.
class CreatedReceiver : public Component {
  QIRO_COMPONENT(CreatedReceiver)
 public:
  // A message sent to the target under the name "TargetCreated" reaches created(), so this
  // receiver must sit on the same object as the ImageTarget.
  static void describe(TypeBuilder<CreatedReceiver>& t) { t.message("TargetCreated", &CreatedReceiver::created); }
  std::vector<CloudSearchResult> results;
  // The payload must hold exactly a CloudSearchResult; with another type any_cast throws
  // std::bad_any_cast.
  void created(const std::any& a) { results.push_back(std::any_cast<CloudSearchResult>(a)); }
};

// Counts the hooks and the state of the target's children when each ran.
class CountingHandler : public TrackableEventHandler {
  QIRO_COMPONENT(CountingHandler)
 public:
  // One entry for each hook call in call order, such as "found poster" and then "lost poster".
  std::vector<std::string> hooks;
  // The override replaces the base version, so it has to call it; the entry is added after the
  // base class has done its work.
  void OnTrackingFound() override {
    TrackableEventHandler::OnTrackingFound();
    hooks.push_back("found " + targetName());
  }
  void OnTrackingLost() override {
    TrackableEventHandler::OnTrackingLost();
    hooks.push_back("lost " + targetName());
  }
};

// Registers for the camera callbacks in its start, as screen components do.
class CallbackProbe : public Component {
  QIRO_COMPONENT(CallbackProbe)
 public:
  std::vector<std::string> calls;
  // Kept as members because a callback ends with its Subscription: as locals they would end with
  // start(), before the first camera event.
  Subscription started, paused;
  void start() override {
    started = controller().registerCameraStarted([this] { calls.push_back("started"); });
    paused = controller().registerOnPause([this](bool p) { calls.push_back(p ? "pause" : "resume"); });
  }
};

// Builds an engine with a scripted camera for each test and collects its trace and log lines. The
// pointers below are borrowed. loadScanScene() sets them again on each call, and they are of use
// only while that scene is loaded and its objects live.
struct Ar : ::testing::Test {
  Engine engine{Engine::Options{.fixedStep = 0.1}};
  HeadlessBackend* camera = nullptr;
  std::vector<std::string> lines;  // "KIND DETAILS"
  // Message texts only; the level is dropped.
  std::vector<std::string> logs;

  // The scan screen's AR part: camera with recognition and handler, and an image target with a
  // mesh, a collider and a canvas below it.
  GameObject* arCamera = nullptr;
  CloudRecognition* recognition = nullptr;
  GameObject* target = nullptr;
  CountingHandler* handler = nullptr;
  CreatedReceiver* receiver = nullptr;
  MeshRenderer* mesh = nullptr;
  BoxCollider* collider = nullptr;
  ui::Canvas* canvas = nullptr;
  CallbackProbe* probe = nullptr;

  // The component types are registered first, because scenes are built from them later. The sinks
  // come last and catch what the engine does from then on.
  void SetUp() override {
    registerTypes();
    registerRenderTypes();
    ui::registerTypes();
    Registry::global().add<CreatedReceiver>();
    Registry::global().add<CountingHandler>();
    Registry::global().add<CallbackProbe>();
    auto backend = makeHeadlessBackend();
    // Taken before the move below, which leaves `backend` empty; from then on this pointer is the
    // test's only way to script the camera.
    camera = backend.get();
    install(engine, std::move(backend));
    log::setStderr(false);
    trace::setSink([this](double, std::string_view k, std::string_view d) {
      // Without details the line is the bare kind with no trailing space, which matters because
      // count() compares whole lines.
      lines.push_back(std::string(k) + (d.empty() ? "" : " " + std::string(d)));
    });
    log::setSink([this](log::Level, std::string_view t) { logs.emplace_back(t); });
  }
  // The sinks capture this fixture, so they must go before its members do. Members are destroyed
  // in reverse order, `lines` and `logs` before `engine`, and a line written while the engine
  // shuts down would otherwise land in a dead vector.
  void TearDown() override {
    trace::setSink(nullptr);
    log::setSink(nullptr);
    log::setStderr(true);
  }

  // Registers the builder under a name of its own, asks for that scene and runs one frame, after
  // which the pointers set by the builder can be used.
  void load(const std::function<void(Scene&)>& build) {
    // Counts over the whole process, so a test that loads several scenes never registers the same
    // name twice.
    static int n = 0;
    std::string name = "ArScene" + std::to_string(++n);
    engine.scenes().registerBuilder(name, build);
    engine.scenes().loadSceneAsync(name);
    engine.frame();  // built and swapped in at the end of this frame
  }

  // May be called more than once in a test: each call builds new objects and points the fixture at
  // them, so the recorded hooks, results and calls start empty again, while `lines` and `logs`
  // keep growing.
  void loadScanScene() {
    load([this](Scene& s) {
      arCamera = &s.createObject("ARCamera");
      arCamera->addComponent<Camera>();
      arCamera->addComponent<ArCamera>();
      recognition = arCamera->addComponent<CloudRecognition>();
      target = &s.createObject("ImageTarget");
      target->addComponent<ImageTarget>();
      handler = target->addComponent<CountingHandler>();
      receiver = target->addComponent<CreatedReceiver>();
      auto* h = arCamera->addComponent<CloudRecognitionHandler>();
      // This link is how a cloud result finds the object to track; the handler itself sits on the
      // camera, not on the target.
      h->imageTarget = target;
      GameObject& content = target->createChild("Content");
      mesh = content.addComponent<MeshRenderer>();
      collider = content.createChild("Hit").addComponent<BoxCollider>();
      GameObject& hidden = content.createChild("Label");
      // Inactive on purpose: the canvas below it shows whether the handler also reaches components
      // of inactive children.
      hidden.setActive(false);
      canvas = hidden.addComponent<ui::Canvas>();
      // The probe subscribes only in its start(), so a recorded "started" proves that the camera
      // event came after that.
      probe = s.createObject("Probe").addComponent<CallbackProbe>();
    });
    engine.runFrames(2);  // start, then the camera reports running
  }

  // Matches the whole line, while logged() below accepts any part of a message.
  int count(const std::string& line) const { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); }
  bool logged(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(), [&](auto& l) { return l.find(part) != std::string::npos; });
  }
  // Scripts the result before the sighting, because the tracker follows a name only once a result
  // has made it a target. One frame handles both and leaves recognition off.
  void showAndFind(const std::string& name) {
    camera->searchResult(name, name + "-id", R"({"url":"x"})");
    camera->trackingFound(name);
    engine.frame();
  }
};

// Pausing takes one frame to show, resuming two: the first reopens the camera and the second
// reports it running. The probe therefore still holds only "started" and "pause" after the first.
TEST_F(Ar, TheCameraStartsAfterTheScreensComponentsStartedAndPausesAndResumes) {
  loadScanScene();
  EXPECT_EQ(probe->calls, std::vector<std::string>{"started"});
  EXPECT_TRUE(controller().cameraRunning());
  EXPECT_EQ(count("ar-camera started"), 1);
  EXPECT_TRUE(camera->searching()) << "recognition is on at start";

  camera->pause();
  engine.frame();
  EXPECT_FALSE(camera->cameraRunning());
  EXPECT_FALSE(controller().cameraRunning());
  camera->trackingFound("anything");  // a paused camera sees nothing
  camera->resume();
  engine.frame();
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"started", "pause"})) << "resume waits for the reopened camera";
  engine.frame();
  EXPECT_EQ(probe->calls, (std::vector<std::string>{"started", "pause", "resume"}));
  EXPECT_TRUE(controller().cameraRunning());
  EXPECT_EQ(count("ar-camera paused"), 1);
  EXPECT_EQ(count("ar-camera resumed"), 1);
  EXPECT_TRUE(logged("the application is paused: 'anything' found is not seen"));
}

// Follows one result through a single frame: recognition switches itself off, the receiver gets
// the message, and the target is tracked under the result's name. No sighting is scripted, so no
// hook may run.
TEST_F(Ar, ASearchResultBecomesTheTrackedTargetAndReachesTheImageTargetObject) {
  loadScanScene();
  camera->searchResult("poster", "7f3a", std::string(R"({"weblink":"https://example.org"})"));
  engine.frame();
  EXPECT_EQ(count("search-result \"poster\" \"7f3a\""), 1);
  EXPECT_EQ(count("recognition off"), 1);
  EXPECT_FALSE(recognition->recognitionEnabled());
  EXPECT_FALSE(camera->searching());
  ASSERT_EQ(receiver->results.size(), 1u);
  EXPECT_EQ(receiver->results[0].targetName, "poster");
  EXPECT_EQ(receiver->results[0].uniqueTargetId, "7f3a");
  // The metadata arrives as the unparsed text the service gave.
  EXPECT_EQ(receiver->results[0].metadata, std::optional<std::string>(R"({"weblink":"https://example.org"})"));
  ASSERT_EQ(targetFinder().trackedTargets().size(), 1u);
  EXPECT_EQ(targetFinder().trackedTargets()[0], target->getComponent<ImageTarget>());
  EXPECT_EQ(handler->targetName(), "poster");
  EXPECT_TRUE(handler->hooks.empty()) << "created is not found";

  // Recognition is off: a second target in view brings no result.
  camera->searchResult("other", "1", std::nullopt);
  engine.frame();
  EXPECT_EQ(receiver->results.size(), 1u);
  EXPECT_TRUE(logged("cloud recognition is off"));
}

TEST_F(Ar, FoundShowsTheTargetsChildrenAndLostHidesThemOnlyOnChanges) {
  loadScanScene();
  // Switched off first, so that finding them enabled later can only come from the found event and
  // not from their default state.
  mesh->setEnabled(false);
  collider->setEnabled(false);
  canvas->setEnabled(false);
  showAndFind("poster");
  EXPECT_EQ(handler->hooks, std::vector<std::string>{"found poster"});
  EXPECT_TRUE(mesh->enabled());
  EXPECT_TRUE(collider->enabled());
  EXPECT_TRUE(canvas->enabled()) << "children of inactive objects count";
  EXPECT_EQ(count("tracking found \"poster\""), 1);

  // Hooks follow changes of state, so a repeated sighting leaves the count at one.
  camera->trackingFound("poster");  // still in view: no new event
  engine.frame();
  EXPECT_EQ(handler->hooks.size(), 1u);

  int lostEvents = 0;
  // The event and the overridden hook are separate ways to hear of a loss; one loss must reach
  // each of them once.
  handler->onTargetLost.addListener(*handler, [&] { ++lostEvents; });
  camera->trackingLost("poster");
  engine.frame();
  EXPECT_EQ(handler->hooks, (std::vector<std::string>{"found poster", "lost poster"}));
  EXPECT_EQ(lostEvents, 1);
  EXPECT_FALSE(mesh->enabled());
  EXPECT_FALSE(collider->enabled());
  EXPECT_FALSE(canvas->enabled());
  EXPECT_EQ(count("tracking lost \"poster\""), 1);
}

// Tracking holds one target here: the second result replaces the first, and later sightings of the
// first are logged rather than passed to the handler.
TEST_F(Ar, ANewResultClearsTheEarlierTargetWhichTheTrackerNoLongerFollows) {
  loadScanScene();
  showAndFind("first");
  camera->trackingLost("first");
  // The first result turned recognition off, so without this the second would be refused.
  recognition->setRecognitionEnabled(true);
  engine.frame();
  EXPECT_EQ(count("recognition on"), 1);
  camera->searchResult("second", "2", std::nullopt);
  engine.frame();
  ASSERT_EQ(targetFinder().trackedTargets().size(), 1u);
  EXPECT_EQ(targetFinder().trackedTargets()[0]->targetName(), "second");
  EXPECT_EQ(targetFinder().find("first"), nullptr);
  // Metadata that was not given stays absent instead of becoming an empty string.
  EXPECT_FALSE(receiver->results.back().metadata.has_value());

  camera->trackingFound("first");
  engine.frame();
  EXPECT_EQ(handler->hooks, (std::vector<std::string>{"found first", "lost first"}));
  EXPECT_TRUE(logged("does not follow 'first'"));
}

// Each round loads its own scene, so the handler of the second round starts without hooks.
TEST_F(Ar, ClearingTrackablesKeepsOrDestroysTheirObjectsWithoutLostEvents) {
  for (bool destroyObjects : {false, true}) {
    SCOPED_TRACE(destroyObjects);
    loadScanScene();
    showAndFind("poster");
    targetFinder().clearTrackables(destroyObjects);
    engine.frame();
    EXPECT_TRUE(targetFinder().trackedTargets().empty());
    // The object must be there exactly when destroyObjects is false.
    EXPECT_EQ(engine.scene().find("ImageTarget") != nullptr, !destroyObjects);
    // With destroyObjects set, `target` and `handler` point to destroyed objects after the frame
    // above, so they are read in this branch only.
    if (!destroyObjects) {
      EXPECT_EQ(handler->hooks, std::vector<std::string>{"found poster"});
      EXPECT_FALSE(target->getComponent<ImageTarget>()->holdsTarget());
      camera->trackingLost("poster");
      engine.frame();
      EXPECT_EQ(handler->hooks.size(), 1u) << "a cleared target reports nothing";
    }
  }
}

// Disabling the component or deactivating its object acts at once, which is why no frame runs
// before those checks. Starting the camera again does need one.
TEST_F(Ar, RecognitionFollowsTheComponentsStateAndLeavingTheScreenStopsTheCamera) {
  loadScanScene();
  EXPECT_TRUE(camera->searching());
  recognition->setEnabled(false);
  EXPECT_FALSE(camera->searching()) << "a disabled component does not search";
  recognition->setEnabled(true);
  EXPECT_TRUE(camera->searching());
  arCamera->setActive(false);
  EXPECT_FALSE(camera->cameraRunning());
  EXPECT_FALSE(camera->searching());
  EXPECT_EQ(count("ar-camera stopped"), 1);

  arCamera->setActive(true);  // reopened: a new start for the screen
  engine.frame();
  EXPECT_EQ(count("ar-camera started"), 2);

  // Loading another scene destroys the camera object, which must stop the camera just as
  // deactivating it did.
  load([](Scene& s) { s.createObject("Empty"); });
  EXPECT_FALSE(camera->cameraRunning());
  EXPECT_FALSE(camera->searching());
  EXPECT_EQ(count("ar-camera stopped"), 2);
  // No camera runs now, so the result is held and logged as waiting; the next scan scene delivers
  // it.
  camera->searchResult("poster", "1", std::nullopt);
  engine.frame();
  EXPECT_TRUE(logged("waits for it"));
  loadScanScene();  // shown before the camera runs: seen once it does
  ASSERT_EQ(receiver->results.size(), 1u);
  EXPECT_EQ(receiver->results[0].targetName, "poster");
}

TEST_F(Ar, CameraDeviceFocusAndTorch) {
  EXPECT_FALSE(cameraDevice().setFocusMode(FocusMode::continuousAuto)) << "no camera yet";
  EXPECT_EQ(cameraDevice().focusMode(), FocusMode::normal);
  EXPECT_TRUE(logged("refused focus mode continuous"));
  loadScanScene();
  EXPECT_TRUE(cameraDevice().setFocusMode(FocusMode::continuousAuto));
  EXPECT_EQ(camera->focusMode(), FocusMode::continuousAuto);
  EXPECT_EQ(count("focus continuous"), 2);
  EXPECT_TRUE(cameraDevice().setTorch(true));
  EXPECT_TRUE(cameraDevice().setTorch(false));
  EXPECT_EQ(count("torch on"), 1);
  EXPECT_EQ(count("torch off"), 1);

  // Focus is a state of the open camera and is not restored after a pause. Two frames pass because
  // the reopened camera reports only on the second.
  camera->pause();
  camera->resume();
  engine.runFrames(2);
  EXPECT_EQ(camera->focusMode(), FocusMode::normal) << "a reopened camera starts in normal mode";
  EXPECT_EQ(cameraDevice().focusMode(), FocusMode::normal);
}

TEST_F(Ar, CallbacksEndWithTheirSubscriptionAndAThrowDoesNotStopTheOthers) {
  CallbackList<bool> list;
  std::vector<std::string> calls;
  // Added first, so its exception comes before the other two are called and would cut them off if
  // invoke() let it through.
  Subscription a = list.add([&](bool) { throw std::runtime_error("boom"); });
  Subscription b = list.add([&](bool p) { calls.push_back(p ? "b true" : "b false"); });
  Subscription c;
  c = list.add([&](bool) {
    calls.push_back("c");
    b.reset();  // unsubscribing from inside a call
  });
  // In the first call b runs, then c, which removes b. The second call reaches only c, which gives
  // "b true", "c", "c"; a throws both times and is logged under the label given here.
  list.invoke("probe", true);
  list.invoke("probe", false);
  EXPECT_EQ(calls, (std::vector<std::string>{"b true", "c", "c"}));
  EXPECT_TRUE(logged("probe: boom"));
  a.reset();
  c.reset();
  // b left the list inside the first call, so with a and c released nothing remains.
  EXPECT_EQ(list.size(), 0u);
}

// Builds its own small scene, so the fixture's target, handler and receiver stay null and must not
// be used here.
TEST_F(Ar, AHandlerWithoutAUsableImageTargetLogsAndLeavesNoTrackedTarget) {
  load([this](Scene& s) {
    arCamera = &s.createObject("ARCamera");
    arCamera->addComponent<ArCamera>();
    recognition = arCamera->addComponent<CloudRecognition>();
    GameObject& plain = s.createObject("Plain");  // no ImageTarget
    arCamera->addComponent<CloudRecognitionHandler>()->imageTarget = &plain;
  });
  engine.runFrames(2);
  camera->searchResult("poster", "1", std::nullopt);
  engine.frame();
  EXPECT_TRUE(targetFinder().trackedTargets().empty());
  EXPECT_TRUE(logged("has no ImageTarget"));
}

}  // namespace
