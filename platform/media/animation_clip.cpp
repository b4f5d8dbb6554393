/*
 * Works out where a clip stands after some seconds of playing and writes that pose onto a tree of
 * objects. positionAt folds the elapsed time into the clip's length by the effective play mode;
 * sample then evaluates the usable curves at the resulting time and sets local positions,
 * rotations and scales. Neither changes the clip, so the caller has to keep the start time.
 */
#include "platform/media/animation_clip.h"

#include "platform/math/euler.h"
#include "platform/runtime/game_object.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::string toString(AnimationWrapMode mode) {
  switch (mode) {
    case AnimationWrapMode::clipDefault: return "default";
    case AnimationWrapMode::once: return "once";
    case AnimationWrapMode::loop: return "loop";
    case AnimationWrapMode::pingPong: return "pingPong";
    case AnimationWrapMode::clampForever: return "clampForever";
  }
  return "code " + std::to_string(static_cast<int>(mode));
}

namespace {

// False for clipDefault and for numbers outside the enum, which lets effectiveWrapMode fall
// through to the next candidate.
bool known(AnimationWrapMode m) {
  switch (m) {
    case AnimationWrapMode::once:
    case AnimationWrapMode::loop:
    case AnimationWrapMode::pingPong:
    case AnimationWrapMode::clampForever: return true;
    default: return false;
  }
}

glm::vec4 keyValue(const AnimationCurve& c, std::size_t key) {
  const int w = c.width();
  const float* v = c.values.data() + key * static_cast<std::size_t>(w);
  return w == 4 ? glm::vec4(v[0], v[1], v[2], v[3]) : glm::vec4(v[0], v[1], v[2], 0.0f);
}

}  // namespace

bool AnimationCurve::valid() const {
  if (times.empty()) return false;
  // Two rotation keys need 8 floats; surplus floats are ignored.
  return values.size() >= times.size() * static_cast<std::size_t>(width());
}

glm::vec4 AnimationCurve::evaluate(float t) const {
  if (!valid()) return glm::vec4(0);
  if (t <= times.front() || times.size() == 1) return keyValue(*this, 0);
  if (t >= times.back()) return keyValue(*this, times.size() - 1);
  // The first key after t; keys are increasing, so the one before it is at or before t.
  auto upper = std::upper_bound(times.begin(), times.end(), t);
  // The returns above leave t strictly between the first and last key, so hi is at least 1 and
  // inside the list. With times 0, 1, 2 and t = 1, hi is 2, lo is 1 and f is 0.
  std::size_t hi = static_cast<std::size_t>(upper - times.begin());
  std::size_t lo = hi - 1;
  glm::vec4 a = keyValue(*this, lo);
  if (interpolation == Interpolation::step) return a;
  glm::vec4 b = keyValue(*this, hi);
  float span = times[hi] - times[lo];
  float f = span > 0 ? (t - times[lo]) / span : 0.0f;
  if (property == Property::rotation) {
    // The quaternion constructor takes w first, while keys store it last.
    glm::quat qa(a.w, a.x, a.y, a.z), qb(b.w, b.x, b.y, b.z);
    glm::quat q = math::slerp(qa, qb, f);
    return {q.x, q.y, q.z, q.w};
  }
  return a + (b - a) * f;
}

AnimationWrapMode AnimationClip::effectiveWrapMode() const {
  if (known(wrapMode)) return wrapMode;
  if (known(defaultWrapMode)) return defaultWrapMode;
  return AnimationWrapMode::once;
}

AnimationClip::Position AnimationClip::positionAt(double elapsed) const {
  const double len = std::max(0.0f, length);
  if (elapsed < 0) elapsed = 0;
  switch (effectiveWrapMode()) {
    case AnimationWrapMode::loop:
      // fmod by zero would give NaN, so an empty clip stays at 0.
      if (len <= 0) return {0, false};
      return {static_cast<float>(std::fmod(elapsed, len)), false};
    case AnimationWrapMode::pingPong: {
      if (len <= 0) return {0, false};
      double p = std::fmod(elapsed, 2 * len);
      // The second half of the double length runs backwards: with length 2, elapsed 3 gives 4 - 3
      // = 1.
      return {static_cast<float>(p <= len ? p : 2 * len - p), false};
    }
    case AnimationWrapMode::clampForever:
      // Never reports finished, so a caller goes on sampling the last frame.
      return {static_cast<float>(std::min(elapsed, len)), false};
    default:
      // Once: at the end the clip stops and its first frame is shown again.
      if (elapsed >= len) return {0, true};
      return {static_cast<float>(elapsed), false};
  }
}

void AnimationClip::sample(GameObject& root, float time) const {
  for (const AnimationCurve& c : curves) {
    if (!c.valid()) continue;
    Transform* t = c.path.empty() ? &root.transform() : root.transform().find(c.path);
    if (!t) continue;
    glm::vec4 v = c.evaluate(time);
    switch (c.property) {
      case AnimationCurve::Property::position: t->setLocalPosition(glm::vec3(v)); break;
      case AnimationCurve::Property::scale: t->setLocalScale(glm::vec3(v)); break;
      case AnimationCurve::Property::rotation: {
        glm::quat q(v.w, v.x, v.y, v.z);
        // A zero quaternion is no rotation; the object keeps the one it has.
        if (glm::length(q) > 0) t->setLocalRotation(q);
        break;
      }
    }
  }
}

std::shared_ptr<AnimationClip> AnimatorController::findClip(const std::string& clipName) const {
  for (auto& c : animationClips)
    if (c && c->name == clipName) return c;
  return nullptr;
}

std::shared_ptr<AnimationClip> AnimatorController::defaultClip() const {
  // A default state that names no clip gives null, not the first clip.
  if (!defaultState.empty()) return findClip(defaultState);
  for (auto& c : animationClips)
    if (c) return c;
  return nullptr;
}

}  // namespace platform
