/*
 * Runs a scene frame by frame: each frame moves the clock, calls hooks and component callbacks in
 * fixed phases, resumes waiting tasks in two passes and then destroys what was marked. Callbacks
 * may create, end or destroy things in the middle of a walk, so walks go by index or over Refs
 * that are locked again at each step. The component lists are kept between frames, and refreshLive
 * compares stamps to see whether they are out of date. A task goes from startTask through resume
 * to endTask, which empties its handle; reapTasks later removes entries with an empty handle.
 */
#include "platform/runtime/engine.h"

#include "platform/runtime/component.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/time.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace platform {

namespace {
// The constructor points this at the newest engine and CurrentScope swaps it for a frame or a
// destruction. It is null when no engine lives, and the free clock functions below then answer
// with zero or idle.
Engine* g_current = nullptr;
// Every live engine, oldest first.
std::vector<Engine*>& liveEngines() {
  static std::vector<Engine*> engines;
  return engines;
}

// Makes an engine current for a scope (its frame, its destruction) and gives the place back.
class CurrentScope {
 public:
  explicit CurrentScope(Engine* e) : saved_(g_current) { g_current = e; }
  ~CurrentScope() {
    // The one saved may have gone meanwhile (destroyed from inside this scope).
    auto& live = liveEngines();
    // Only the address is compared, so a saved_ that has been destroyed is never followed. If A
    // was saved and destroyed while B and then C live, C becomes current.
    const bool alive = std::find(live.begin(), live.end(), saved_) != live.end();
    g_current = alive ? saved_ : (live.empty() ? nullptr : live.back());
  }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  Engine* saved_;
};
// Slack for comparing clock times: rounding can leave a sum a hair below its deadline, and without
// the slack the wait would take one frame more.
constexpr double kTimeEpsilon = 1e-9;

// Like Engine::guard, but the text naming the place is only made when something was thrown:
// the component steps run for every component every frame, and nearly always succeed.
template <class Where, class Fn>
bool guardLazy(const Where& where, const Fn& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log::error(where() + ": " + e.what());
  } catch (...) {
    log::error(where() + ": unknown error");
  }
  return false;
}

// Walks the active part of a tree, skipping inactive branches whole.
template <class Fn>
void visitActive(GameObject& g, const Fn& fn) {
  // activeSelf is enough because the walk starts at a root and gets here only through active
  // parents.
  if (!g.activeSelf()) return;
  fn(g);
  for (auto& child : g.children()) visitActive(*child, fn);
}
}  // namespace

// One started task. ownerLife stays valid after the owner has gone, so it must be asked before
// owner is followed. The text in where is made at the start, so an error line later needs nothing
// from the owner.
struct Engine::TaskEntry {
  Task::Handle handle;
  Component* owner = nullptr;
  std::shared_ptr<LifeToken> ownerLife;
  std::shared_ptr<TaskStatus> status = std::make_shared<TaskStatus>();
  std::string where;
  bool running = false;
  bool ended = false;
};

namespace detail {
double waitClockTime() { return g_current ? g_current->time() : 0.0; }
std::uint64_t waitClockFrame() { return g_current ? g_current->frameCount() : 0; }
FramePhase waitClockPhase() { return g_current ? g_current->phase() : FramePhase::idle; }
}  // namespace detail

namespace Time {
float deltaTime() { return g_current ? g_current->deltaTime() : 0.0f; }
double time() { return g_current ? g_current->time() : 0.0; }
std::uint64_t frameCount() { return g_current ? g_current->frameCount() : 0; }
}  // namespace Time

Engine::Engine() : Engine(Options{}) {}

Engine::Engine(Options options)
    : options_(options),
      scene_(std::make_unique<Scene>("")),
      sceneManager_(std::make_unique<SceneManager>()) {
  scene_->live_ = true;
  liveEngines().push_back(this);
  g_current = this;
  // The clock looks up the current engine at each call and captures nothing, so it stays usable
  // after this engine is destroyed.
  trace::setClock([] { return g_current ? g_current->time() : 0.0; });
}

Engine::~Engine() {
  {
    CurrentScope scope(this);
    // The scene goes first so onDestroy and task frames still see this engine and its services.
    tearDownScene(*scene_);
    // The components go with the scene, so from here a task's owner pointer may dangle. Ending the
    // tasks below uses only their handle and status.
    scene_.reset();
    // By index: a frame's destructors may start tasks, which grows the list.
    for (std::size_t i = 0; i < tasks_.size(); ++i) endTask(*tasks_[i]);
    tasks_.clear();
    sceneManager_.reset();
    // In the reverse order of installation: a later service may use an earlier one.
    // One at a time and out of the list first: a service's destructor may reach a facade, which
    // may install a default service meanwhile (it goes next).
    while (!services_.empty()) {
      std::unique_ptr<Service> last = std::move(services_.back());
      services_.pop_back();
      last.reset();
    }
    // Must come before the scope closes: its destructor then no longer finds this engine in the
    // list and cannot make it current again.
    std::erase(liveEngines(), this);
  }
  if (g_current == this) g_current = liveEngines().empty() ? nullptr : liveEngines().back();
}

Engine& Engine::current() {
  if (!g_current) throw MissingObject("no engine is running");
  return *g_current;
}
bool Engine::exists() { return g_current != nullptr; }

bool detail::guardCallback(const std::string& where, const std::function<void()>& fn) { return Engine::guard(where, fn); }

// The result matters where a failure changes what follows: resumeTasks ends a task whose condition
// threw.
bool Engine::guard(const std::string& where, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    log::error(where + ": " + e.what());
  } catch (...) {
    log::error(where + ": unknown error");
  }
  return false;
}

// ---- frame -------------------------------------------------------------------------------------

void Engine::frame() {
  // Code called from the steps finds its engine through current(), so this one must be in place
  // even when another was constructed later.
  CurrentScope scope(this);
  // 1. time
  phase_ = FramePhase::time;
  ++frameCount_;
  auto now = std::chrono::steady_clock::now();
  // The first frame has no earlier one to measure from and is at time 0 with either clock. With a
  // fixedStep of 0.5, frames 1, 2 and 3 are at 0, 0.5 and 1.0.
  if (frameCount_ == 1) {
    deltaTime_ = 0;
    time_ = 0;
  } else if (options_.realClock) {
    deltaTime_ = std::chrono::duration<float>(now - lastFrameStart_).count();
    time_ += deltaTime_;
  } else {
    deltaTime_ = static_cast<float>(options_.fixedStep);
    // Multiplying instead of summing keeps long runs free of drift.
    time_ = static_cast<double>(frameCount_ - 1) * options_.fixedStep;
  }
  lastFrameStart_ = now;

  // 2. input
  phase_ = FramePhase::input;
  inputHooks_.invoke("input");

  // 3. platform poll
  phase_ = FramePhase::poll;
  guard("scene loading", [&] { sceneManager_->poll(); });
  pollHooks_.invoke("platform poll");

  // 4. start
  phase_ = FramePhase::start;
  // The full check, which also notices tree changes and another scene; steps 5 and 7 rebuild only
  // after an activation.
  refreshLive(false);
  {
    // start may create, activate or destroy: the list is walked by index and tidied afterwards.
    auto& unstarted = live_.unstarted;
    const std::size_t count = unstarted.size();
    for (std::size_t i = 0; i < count; ++i) {
      Component* c = unstarted[i].lock();
      // A disabled component is passed over but stays in the list, and is tried again each frame
      // until it can start.
      if (!c || c->started_ || !c->awoken_ || !c->isActiveAndEnabled()) continue;
      // Set before the call, so a start that throws is not repeated in the next frame.
      c->started_ = true;
      if (c->frameHooks() & Component::kStartHook)
        guardLazy([c] { return "start of " + c->describe(); }, [c] { c->start(); });
    }
    std::erase_if(unstarted, [](const Ref<Component>& r) {
      const Component* c = r.lock();
      return !c || c->started_;
    });
  }

  // 5. update
  phase_ = FramePhase::update;
  // A tree switched on again during step 4 may hold components that started long ago but were
  // missed by the last walk; this gives them their update in the same frame.
  refreshLive(true);
  for (std::size_t i = 0; i < live_.updaters.size(); ++i) {
    Component* c = live_.updaters[i].lock();
    if (!c || !c->started_ || !c->isActiveAndEnabled()) continue;
    guardLazy([c] { return "update of " + c->describe(); }, [c] { c->update(); });
  }

  // 6. tasks
  phase_ = FramePhase::tasks;
  resumeTasks(false);

  // 7. lateUpdate
  phase_ = FramePhase::lateUpdate;
  refreshLive(true);
  for (std::size_t i = 0; i < live_.lateUpdaters.size(); ++i) {
    Component* c = live_.lateUpdaters[i].lock();
    if (!c || !c->started_ || !c->isActiveAndEnabled()) continue;
    guardLazy([c] { return "lateUpdate of " + c->describe(); }, [c] { c->lateUpdate(); });
  }

  // 8. render
  phase_ = FramePhase::render;
  auto renderStart = std::chrono::steady_clock::now();
  renderHooks_.invoke("render");
  auto renderEnd = std::chrono::steady_clock::now();

  // 9. end of frame
  phase_ = FramePhase::endOfFrame;
  resumeTasks(true);

  // 10. destruction, then a finished scene load
  phase_ = FramePhase::destruction;
  // Goes before the load step, so a scene that is replaced there is torn down without the objects
  // already destroyed here.
  flushDestroyed();
  guard("scene loading", [&] { sceneManager_->finishLoads(); });
  // Tasks ended by the destruction have only lost their handle; their entries go here.
  reapTasks();
  phase_ = FramePhase::idle;
  auto end = std::chrono::steady_clock::now();
  lastTimes_.frameMs = std::chrono::duration<double, std::milli>(end - now).count();
  lastTimes_.renderMs = std::chrono::duration<double, std::milli>(renderEnd - renderStart).count();
}

// Rebuilds the three lists in one walk of the active tree, or returns at once when the stamps in
// live_ still match. An activation always forces the walk; a changed hierarchy or scene does so
// only when onlyOnActivation is false.
void Engine::refreshLive(bool onlyOnActivation) {
  const bool activated = live_.activations != activations_;
  if (live_.filled && !activated &&
      (onlyOnActivation || (live_.hierarchy == GameObject::hierarchyVersion() && live_.scene == scene_.get())))
    return;
  live_.unstarted.clear();
  live_.updaters.clear();
  live_.lateUpdaters.clear();
  live_.hierarchy = GameObject::hierarchyVersion();
  live_.activations = activations_;
  live_.scene = scene_.get();
  live_.filled = true;
  for (auto& root : scene_->roots_)
    visitActive(*root, [&](GameObject& g) {
      for (auto& owned : g.components()) {
        Component* c = owned.get();
        const unsigned hooks = c->frameHooks();
        // Listed even when the class has no start: step 4 has to set started_, or its update would
        // never be called.
        if (!c->started_) live_.unstarted.emplace_back(c);
        if (hooks & Component::kUpdateHook) live_.updaters.emplace_back(c);
        if (hooks & Component::kLateUpdateHook) live_.lateUpdaters.emplace_back(c);
      }
    });
}

// Runs at least one frame, even for 0 seconds, unless quit was asked. With a fixedStep of 0.5,
// runFor(1.0) on a new engine runs three frames (0, 0.5, 1.0), and a second call runs two (1.5,
// 2.0).
void Engine::runFor(double seconds) {
  double until = time_ + seconds;
  if (frameCount_ == 0) until = seconds;
  while (!quitRequested_) {
    frame();
    if (time_ + kTimeEpsilon >= until) break;
  }
}

void Engine::runFrames(int count) {
  for (int i = 0; i < count && !quitRequested_; ++i) frame();
}

// ---- tasks -------------------------------------------------------------------------------------

TaskHandle Engine::startTask(Component& owner, Task task) {
  if (!task.valid()) return TaskHandle();
  // resumeTasks ends tasks of inactive objects, so one started here would run to its first wait
  // and then be dropped.
  if (!owner.gameObject().activeInHierarchy()) {
    log::error("a task of " + owner.describe() + " cannot start: the object is inactive");
    return TaskHandle();
  }
  auto entry = std::make_unique<TaskEntry>();
  entry->handle = task.release();
  entry->owner = &owner;
  entry->ownerLife = owner.lifeToken();
  entry->where = "a task of " + owner.describe();
  // Refers to the entry on the heap, not to its slot in tasks_: the task may start others while it
  // runs, and the vector may then move its storage.
  TaskEntry& ref = *entry;
  auto status = entry->status;
  // Listed before its first run, so that endTasksUnder finds it if the task deactivates its own
  // object straight away.
  tasks_.push_back(std::move(entry));
  resume(ref);
  return TaskHandle(status);
}

// A second call finds an empty handle and destroys nothing, so a destructor inside the frame may
// end the same task again.
void Engine::endTask(TaskEntry& t) {
  Task::Handle h = std::exchange(t.handle, {});
  t.status->done = true;
  if (h) h.destroy();
}

bool Engine::resume(TaskEntry& t) {
  if (!t.handle) return false;
  t.running = true;
  t.handle.resume();
  t.running = false;
  auto& promise = t.handle.promise();
  // ended was set by endTasksOf or endTasksUnder during the run; the frame can be destroyed now
  // that control has left it.
  bool finished = t.handle.done() || t.ended;
  // The exception was kept in the promise and is rethrown here only to read its text. It ends this
  // task and does not reach the caller.
  if (promise.error) {
    try {
      std::rethrow_exception(promise.error);
    } catch (const std::exception& e) {
      log::error(t.where + " ended: " + e.what());
    } catch (...) {
      log::error(t.where + " ended: unknown error");
    }
    finished = true;
  }
  if (finished) endTask(t);
  return finished;
}

// Called with false after update and with true after render. Tasks started during the walk are not
// in the snapshot; startTask has already run them to their first wait.
void Engine::resumeTasks(bool endOfFrame) {
  std::vector<TaskEntry*> nested;
  // A nested call, as when a task runs a frame itself, must not clear the list its caller is still
  // walking.
  const bool own = !taskSnapshotInUse_;
  std::vector<TaskEntry*>& snapshot = own ? taskSnapshot_ : nested;
  taskSnapshotInUse_ = true;
  snapshot.clear();
  for (auto& t : tasks_) snapshot.push_back(t.get());
  struct Release {
    bool own;
    bool& inUse;
    ~Release() {
      if (own) inUse = false;
    }
  } release{own, taskSnapshotInUse_};
  for (TaskEntry* t : snapshot) {
    // An earlier task in this walk may have ended this one. A running one is further up the call
    // stack and cannot be resumed until it suspends.
    if (!t->handle || t->running) continue;
    // Inactivity ends a task for good; switching the object on again does not bring it back.
    if (!t->ownerLife->alive || !t->owner->gameObject().activeInHierarchy()) {
      endTask(*t);
      continue;
    }
    const TaskWait& w = t->handle.promise().wait;
    bool ready = false;
    switch (w.kind) {
      case TaskWait::Kind::none: ready = !endOfFrame; break;
      // A wait begun during update of frame 5 is not ready in the task step of frame 5, but in
      // that of frame 6.
      case TaskWait::Kind::nextFrame: ready = !endOfFrame && frameCount_ > w.frame; break;
      case TaskWait::Kind::seconds:
        // Even a wait of 0 seconds needs a later frame, and a negative one counts as 0. With a
        // step of 0.25, a wait of 0.5 s begun at 1.0 ends in the frame at 1.5.
        ready = !endOfFrame && frameCount_ > w.frame &&
                time_ + kTimeEpsilon >= w.startTime + std::max(0.0, w.seconds);
        break;
      case TaskWait::Kind::endOfFrame:
        // A wait begun in an earlier step of this frame is ready now; one begun in this very step
        // waits for the next frame. The comparison relies on the FramePhase values following the
        // order of the steps.
        ready = endOfFrame && (frameCount_ > w.frame || w.phase < FramePhase::endOfFrame);
        break;
      case TaskWait::Kind::until: {
        if (endOfFrame) break;
        bool ok = false;
        // The condition is asked again each frame until it gives true. One that throws ends the
        // task, or the same error would be logged every frame.
        if (!guard(t->where, [&] { ok = w.ready(); })) {
          endTask(*t);
          continue;
        }
        ready = ok;
        break;
      }
    }
    if (ready) resume(*t);
  }
  reapTasks();
}

void Engine::reapTasks() {
  // Entries are only removed here, outside any resume, so snapshots stay valid.
  bool anyRunning = std::any_of(tasks_.begin(), tasks_.end(), [](auto& t) { return t->running; });
  // One running task puts off the whole cleanup, since a resumeTasks further up the stack may
  // still hold pointers to ended entries.
  if (anyRunning) return;
  tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](auto& t) { return !t->handle; }),
               tasks_.end());
}

void Engine::endTasksOf(const Component& owner) {
  // By index: ending a task runs its frame's destructors, which may start tasks.
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    TaskEntry* t = tasks_[i].get();
    if (t->owner != &owner || !t->handle) continue;
    if (t->running) {
      // A coroutine must not be destroyed while it is executing, so it is only marked; resume ends
      // it when control comes back.
      t->ended = true;
    } else {
      endTask(*t);
    }
  }
}

void Engine::endTasksUnder(const GameObject& root) {
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    TaskEntry* t = tasks_[i].get();
    // A dead owner has no object to ask for its place in the tree; resumeTasks ends such a task on
    // its next pass.
    if (!t->handle || !t->ownerLife->alive) continue;
    if (!t->owner->gameObject().transform().isChildOf(root.transform())) continue;
    if (t->running) {
      t->ended = true;
    } else {
      endTask(*t);
    }
  }
}

// Leaves out ended entries that reapTasks has yet to remove.
std::size_t Engine::taskCount() const {
  return static_cast<std::size_t>(
      std::count_if(tasks_.begin(), tasks_.end(), [](auto& t) { return static_cast<bool>(t->handle); }));
}

// ---- lifecycle ---------------------------------------------------------------------------------

void Engine::awakeComponent(Component& c) {
  if (c.awoken_) return;
  // Set first, so an awake that switches its own component off and on again does not run twice.
  c.awoken_ = true;
  guard("awake of " + c.describe(), [&c] { c.awake(); });
}

void Engine::enableComponent(Component& c) {
  // enabled_ is read here and not just by the caller, because the awake that ran a moment ago may
  // have switched the component off.
  if (c.enabledState_ || !c.enabled_ || c.pendingDestroy_) return;
  c.enabledState_ = true;
  guard("onEnable of " + c.describe(), [&c] { c.onEnable(); });
}

void Engine::disableComponent(Component& c) {
  // Keeps the hooks paired: onDisable runs once for each onEnable, whether setEnabled,
  // deactivateTree or destruction asks for it first.
  if (!c.enabledState_) return;
  c.enabledState_ = false;
  guard("onDisable of " + c.describe(), [&c] { c.onDisable(); });
}

void Engine::activateTree(GameObject& root) {
  // The lists may lack this tree although its components started long ago; the new count makes
  // refreshLive walk again.
  ++activations_;
  // Refs: a callback may destroy or deactivate what comes later in the walk.
  std::vector<Ref<GameObject>> objects;
  root.visit([&](GameObject& g) { objects.emplace_back(&g); });
  for (auto& r : objects) {
    GameObject* g = r.lock();
    if (!g || !g->activeInHierarchy()) continue;
    std::vector<Ref<Component>> comps;
    for (auto& c : g->components()) comps.emplace_back(c.get());
    for (auto& rc : comps) {
      Component* c = rc.lock();
      // The object is asked again before each component, since a hook of the previous one may have
      // switched it off.
      if (!c || c->pendingDestroy_ || !g->activeInHierarchy()) continue;
      if (c->enabled_) {
        awakeComponent(*c);
        enableComponent(*c);
      } else {
        // A disabled component still gets its awake; onEnable follows when setEnabled switches it
        // on.
        awakeComponent(*c);
      }
    }
  }
}

void Engine::deactivateTree(GameObject& root) {
  std::vector<Ref<Component>> comps;
  root.visit([&](GameObject& g) {
    for (auto& c : g.components()) comps.emplace_back(c.get());
  });
  for (auto& rc : comps)
    if (Component* c = rc.lock()) disableComponent(*c);
  // Comes after the hooks, so a task that an onDisable starts is ended as well.
  endTasksUnder(root);
}

// ---- destruction -------------------------------------------------------------------------------

void Engine::markDestroy(GameObject& object) {
  if (object.pendingDestroy_) return;
  object.pendingDestroy_ = true;
  destroyObjects_.emplace_back(&object);
}

void Engine::markDestroy(Component& component) {
  if (component.pendingDestroy_) return;
  component.pendingDestroy_ = true;
  GameObject::hierarchyChanged();  // getComponent no longer finds it
  destroyComponents_.emplace_back(&component);
}

void Engine::destroyNow(GameObject& object) {
  bool live = object.scene() && object.scene()->live();
  if (live) {
    if (object.activeInHierarchy()) deactivateTree(object);
    // Needed apart from deactivateTree, which is skipped when the object is already inactive.
    endTasksUnder(object);
    std::vector<Ref<Component>> comps;
    object.visit([&](GameObject& g) {
      for (auto& c : g.components()) comps.emplace_back(c.get());
    });
    for (auto& rc : comps) {
      Component* c = rc.lock();
      // onDestroy is the counterpart of awake: a component whose tree was never active gets
      // neither.
      if (c && c->awoken_) guard("onDestroy of " + c->describe(), [c] { c->onDestroy(); });
    }
  }
  // onDestroy may have moved or destroyed it already.
  if (!object.alive()) return;
  // The object goes with this holder, after the lists no longer name it.
  std::unique_ptr<GameObject> doomed = object.detachFromOwner();
}

// The limit of 64 rounds keeps hooks that go on marking new objects from holding the frame
// forever; whatever is left waits for step 10 of the next frame.
void Engine::flushDestroyed() {
  // onDestroy may destroy more; go on until nothing is left.
  for (int round = 0; round < 64 && (!destroyObjects_.empty() || !destroyComponents_.empty()); ++round) {
    // Taken out first, so marks made by the hooks below go into an empty list for the next round
    // and do not disturb this walk.
    auto components = std::move(destroyComponents_);
    destroyComponents_.clear();
    for (auto& rc : components) {
      Component* c = rc.lock();
      if (!c) continue;
      GameObject& owner = c->gameObject();
      bool live = owner.scene() && owner.scene()->live();
      if (live) {
        disableComponent(*c);
        endTasksOf(*c);
        if (c->awoken_) guard("onDestroy of " + c->describe(), [c] { c->onDestroy(); });
      }
      auto& list = owner.components_;
      auto it = std::find_if(list.begin(), list.end(), [&](auto& u) { return u.get() == c; });
      if (it != list.end()) {
        // Held here while the list drops its slot, so the destructor runs when the owner no longer
        // lists the component.
        auto doomed = std::move(*it);
        list.erase(it);
        GameObject::hierarchyChanged();
      }
    }
    auto objects = std::move(destroyObjects_);
    destroyObjects_.clear();
    for (auto& r : objects) {
      if (GameObject* g = r.lock()) destroyNow(*g);
    }
  }
}

// Works in two passes: the listed roots are deactivated and lose their tasks before the first
// onDestroy runs. The objects are not freed here; they go when the caller lets go of the scene.
void Engine::tearDownScene(Scene& scene) {
  if (!scene.live_) return;
  std::vector<Ref<GameObject>> roots;
  for (auto& r : scene.roots_) roots.emplace_back(r.get());
  for (auto& r : roots) {
    GameObject* g = r.lock();
    if (!g) continue;
    if (g->activeInHierarchy()) deactivateTree(*g);
    endTasksUnder(*g);
  }
  std::vector<Ref<Component>> comps;
  scene.forEach([&](GameObject& g) {
    for (auto& c : g.components()) comps.emplace_back(c.get());
  });
  for (auto& rc : comps) {
    Component* c = rc.lock();
    if (c && c->awoken_) guard("onDestroy of " + c->describe(), [c] { c->onDestroy(); });
  }
  // Cleared last, so the hooks above still see a live scene; a second call then returns at once.
  scene.live_ = false;
}

void Engine::replaceScene(std::unique_ptr<Scene> next) {
  tearDownScene(*scene_);
  // The old scene's hooks have just run and its objects go with it, so its pending marks have
  // nothing left to do.
  destroyObjects_.clear();
  destroyComponents_.clear();
  // unique_ptr stores the new pointer before it deletes the old scene, so a destructor that asks
  // for scene() gets the new one.
  scene_ = std::move(next);
  // Must come before activateTree: in a scene that is not live, setEnabled called from a hook
  // would change only the flag.
  scene_->live_ = true;
  trace::emit(trace::kind::scene, scene_->name());
  std::vector<Ref<GameObject>> roots;
  for (auto& r : scene_->roots_) roots.emplace_back(r.get());
  for (auto& r : roots)
    if (GameObject* g = r.lock(); g && g->activeInHierarchy()) activateTree(*g);
}

}  // namespace platform
