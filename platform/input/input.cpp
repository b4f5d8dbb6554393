#include "platform/input/input.h"

#include "platform/runtime/engine.h"

#include <algorithm>

namespace platform {
namespace input {
namespace {

struct Queued {
  int finger;
  TouchPhase phase;
  glm::vec2 position;
};

// One engine's input; see input.h.
class InputService final : public Service {
 public:
  std::vector<Touch> touches;
  std::vector<Queued> queue;
  bool backQueued = false;
  bool backDown = false;
  bool backClaimed = false;
  bool buttonDown = false;
};

InputService& state() { return Engine::currentService<InputService>(); }

}  // namespace

int touchCount() { return static_cast<int>(state().touches.size()); }

Touch getTouch(int index) {
  auto& t = state().touches;
  if (index < 0 || index >= static_cast<int>(t.size())) return Touch{};
  return t[static_cast<std::size_t>(index)];
}

bool backKeyDown() { return state().backDown; }

bool claimBackKey() {
  InputService& s = state();
  if (!s.backDown || s.backClaimed) return false;
  s.backClaimed = true;
  return true;
}

void queueTouch(int fingerId, TouchPhase phase, glm::vec2 position) {
  state().queue.push_back({fingerId, phase, position});
}

void queueBackKey() { state().backQueued = true; }

void beginFrame() {
  InputService& s = state();
  s.backDown = s.backQueued;
  s.backClaimed = false;
  s.backQueued = false;
  // Touches that ended last frame are gone; the others rest unless an event moves them.
  std::erase_if(s.touches, [](const Touch& t) {
    return t.phase == TouchPhase::ended || t.phase == TouchPhase::canceled;
  });
  for (auto& t : s.touches) {
    t.phase = TouchPhase::stationary;
    t.deltaPosition = {0, 0};
  }
  // One event per finger and frame; later events of the same finger wait for the next frame so
  // a quick tap still shows a began and an ended phase.
  std::vector<Queued> later;
  std::vector<int> seen;
  for (auto& q : s.queue) {
    if (std::find(seen.begin(), seen.end(), q.finger) != seen.end()) {
      later.push_back(q);
      continue;
    }
    seen.push_back(q.finger);
    auto it = std::find_if(s.touches.begin(), s.touches.end(), [&](const Touch& t) { return t.fingerId == q.finger; });
    if (q.phase == TouchPhase::began) {
      if (it != s.touches.end()) s.touches.erase(it);
      s.touches.push_back(Touch{q.finger, q.position, {0, 0}, TouchPhase::began});
      continue;
    }
    if (it == s.touches.end()) continue;  // a move or end without a touch down
    it->deltaPosition = q.position - it->position;
    it->position = q.position;
    it->phase = q.phase == TouchPhase::stationary ? TouchPhase::stationary : q.phase;
  }
  s.queue = std::move(later);
}

void consumeAll() {
  InputService& s = state();
  s.backDown = false;
  // Ended touches would be dropped next frame anyway; the others rest where they are, unseen.
  s.touches.clear();
}

void install(Engine& engine) {
  InputService& s = engine.use<InputService>();
  // The hook calls the engine's own service, whichever engine's frame runs.
  s.keep(engine.addInputHook(beginFrame));
}

bool& desktopButtonDown() { return state().buttonDown; }

}  // namespace input
}  // namespace platform
