// The engine: one active scene, the frame loop, frame tasks, deferred destruction, scene loading.
//
//   platform::Engine engine({.fixedStep = 1.0 / 60});   // virtual clock; becomes Engine::current()
//   engine.scenes().setLayoutDir("scenes");
//   engine.scenes().loadSceneAsync("Splash");
//   engine.runFor(5.0);                                  // frames until 5 s on the app clock
//
// One frame, in this order:
//   1 time   2 input   3 platform poll (HTTP, loads, decoders, camera)   4 start
//   5 update   6 tasks waiting for next frame / seconds / isDone()   7 lateUpdate
//   8 render   9 tasks waiting for the end of the frame   10 destruction, then a finished scene
//   load replaces the current scene.
// Lists are walked over snapshots: objects created during a step get their first call in the
// next step that reaches them, objects destroyed stay valid until step 10.
//
// Services: what the app installs into an engine (the AR session's poll, audio, the UI's event
// system, the drawing, ...) is a Service the engine owns. Services go in the reverse order of
// their installation, after the scene, so that onDestroy and task frames still have them. A
// service keeps its hooks (steps 2, 3 and 8) as Subscriptions, so they go with it.
//
//   auto& audio = engine.install(std::make_unique<audio::AudioService>());
//   audio.keep(engine.addPollHook([] { ... }));
//   engine.service<audio::AudioService>();               // the installed one, or nullptr
//   Engine::currentService<audio::AudioService>();       // a facade: the current engine's, made on first use
//
// An engine folder keeps its state (backend, queues, transfers, the mix, ...) in its service, not
// in process-wide statics, and its functions reach it through currentService(); so each engine
// has its own, and one given nothing gets the folder's headless default.
//
// Several engines may live in one process (tests): Engine::current() is the engine whose frame
// (or destructor) is running, else the newest live one. Engine objects belong to one engine.
//
// Threads. The engine, its scenes, objects, components, tasks, hooks, services, the log's sinks
// and the trace belong to the thread that runs frames (the main thread); nothing of them may be
// touched from another. The other threads are few and each keeps to its own state:
//   - BackgroundWorker threads (background_worker.h): picture decoding and content bundles; their
//     results are published once a frame in the poll step;
//   - the video decoder's thread (media/video_decoder.cpp): pictures and sound into its own
//     queues, taken by the main thread;
//   - the sound device's callback (SDL, desktop only): reads the mixer under the mixer's lock;
//   - the AR camera's webcam reader and the image-target tracker's worker (platform/ar): the
//     newest picture and the tracker's re-anchoring, handed to the frame thread in the poll step;
//   - the transfer library's name resolver and the URL opener's reaper (system.cpp).
// HTTP transfers themselves advance on the main thread, in the poll step.
#pragma once

#include "platform/runtime/subscription.h"

#include "platform/runtime/scene.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

// Something the app installs into an engine for the engine's life; see the top of this file.
class Service {
 public:
  virtual ~Service() = default;
  // Keeps a hook (or any subscription) for as long as this service is installed.
  void keep(Subscription subscription) { kept_.push_back(std::move(subscription)); }

 private:
  std::vector<Subscription> kept_;
};

class Engine {
 public:
  struct Options {
    double fixedStep = 1.0 / 60;  // the virtual clock's frame duration
    bool realClock = false;       // measure frame durations instead
  };

  Engine();
  explicit Engine(Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& current();
  static bool exists();

  // Runs one frame.
  void frame();
  // Frames until the app clock has reached at least `seconds` more, or quit was asked.
  void runFor(double seconds);
  void runFrames(int count);

  double time() const { return time_; }
  float deltaTime() const { return deltaTime_; }
  std::uint64_t frameCount() const { return frameCount_; }
  FramePhase phase() const { return phase_; }
  const Options& options() const { return options_; }

  // Real time the last frame took, whole and in its render step (8), in milliseconds; the rest
  // of the frame is the logic.
  struct FrameTimes {
    double frameMs = 0;
    double renderMs = 0;
  };
  const FrameTimes& lastFrameTimes() const { return lastTimes_; }

  Scene& scene() { return *scene_; }
  SceneManager& scenes() { return *sceneManager_; }

  // Services hook into steps 2, 3 and 8: called once per frame in the order added, for as long
  // as the Subscription lives (the rules of CallbackList: one added during its step runs from the
  // next frame on).
  using Hook = std::function<void()>;
  [[nodiscard]] Subscription addInputHook(Hook hook) { return inputHooks_.add(std::move(hook)); }
  [[nodiscard]] Subscription addPollHook(Hook hook) { return pollHooks_.add(std::move(hook)); }
  [[nodiscard]] Subscription addRenderHook(Hook hook) { return renderHooks_.add(std::move(hook)); }

  // Takes a service for the engine's life; returns it.
  template <class T>
    requires std::is_base_of_v<Service, T>
  T& install(std::unique_ptr<T> service) {
    T& s = *service;
    services_.push_back(std::move(service));
    return s;
  }
  // The first installed service of type T, or nullptr.
  template <class T>
  T* service() const {
    for (auto& s : services_)
      if (auto* t = dynamic_cast<T*>(s.get())) return t;
    return nullptr;
  }
  // The installed T, or a default-constructed T installed now. A folder's functions reach their
  // state through this, so an engine that was given nothing (a test, a tool) gets the folder's
  // headless default, and each engine its own.
  template <class T>
    requires std::is_base_of_v<Service, T> && std::is_default_constructible_v<T>
  T& use() {
    if (T* s = service<T>()) return *s;
    return install(std::make_unique<T>());
  }
  // Engine::current().use<T>(): the service of the engine whose frame runs (see above). Main
  // thread only: a worker is handed what it needs when it is made, it never looks it up.
  template <class T>
  static T& currentService() {
    return current().use<T>();
  }

  void requestQuit() { quitRequested_ = true; }
  bool quitRequested() const { return quitRequested_; }

  // Runs fn and turns a throw into one error line naming `where`; true when fn finished.
  static bool guard(const std::string& where, const std::function<void()>& fn);

  // ---- used by GameObject, Component and the scene manager -----------------------------------
  void markDestroy(GameObject& object);
  void markDestroy(Component& component);
  TaskHandle startTask(Component& owner, Task task);
  void endTasksOf(const Component& owner);
  void endTasksUnder(const GameObject& root);
  std::size_t taskCount() const;
  // Lifecycle of objects entering the active scene (a new tree, or one that became active).
  void activateTree(GameObject& root);
  void deactivateTree(GameObject& root);
  void enableComponent(Component& c);
  void disableComponent(Component& c);
  void awakeComponent(Component& c);
  // Swaps in a freshly built scene (step 10 of a finished load).
  void replaceScene(std::unique_ptr<Scene> next);

 private:
  struct TaskEntry;
  // The one way a task ends: its handle is taken out and it is marked done before its frame is
  // destroyed, because the frame's destructors may end or start further tasks.
  static void endTask(TaskEntry& t);
  void resumeTasks(bool endOfFrame);
  bool resume(TaskEntry& t);
  void reapTasks();
  void flushDestroyed();
  void destroyNow(GameObject& object);
  void tearDownScene(Scene& scene);

  Options options_;
  double time_ = 0;
  float deltaTime_ = 0;
  std::uint64_t frameCount_ = 0;
  FramePhase phase_ = FramePhase::idle;
  std::chrono::steady_clock::time_point lastFrameStart_{};
  FrameTimes lastTimes_;
  // The components of steps 4, 5 and 7 under active objects, in scene order: those not started
  // yet, and those whose class has an update or a lateUpdate. Kept from frame to frame and walked
  // anew only when the tree changed (GameObject::hierarchyVersion: objects and components came,
  // went or moved), another scene runs, or a tree became active (activations_, also checked
  // within a frame). A component that has not started is skipped by steps 5 and 7, so objects
  // created on the way need no new walk in that frame; one deactivated since is skipped by its
  // active check.
  struct LiveLists {
    std::vector<Ref<Component>> unstarted, updaters, lateUpdaters;
    std::uint64_t hierarchy = 0, activations = 0;
    const Scene* scene = nullptr;
    bool filled = false;
  };
  void refreshLive(bool onlyOnActivation);
  LiveLists live_;
  std::uint64_t activations_ = 0;
  // resumeTasks' snapshot, kept for its storage (a nested call makes its own).
  std::vector<TaskEntry*> taskSnapshot_;
  bool taskSnapshotInUse_ = false;
  bool quitRequested_ = false;
  std::unique_ptr<Scene> scene_;
  std::unique_ptr<SceneManager> sceneManager_;
  CallbackList<> inputHooks_, pollHooks_, renderHooks_;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::unique_ptr<TaskEntry>> tasks_;
  std::vector<Ref<GameObject>> destroyObjects_;
  std::vector<Ref<Component>> destroyComponents_;
};

}  // namespace platform
