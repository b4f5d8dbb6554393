/*
 * Creates and destroys content objects and writes trace lines about them. Poses are formatted to
 * three decimals by shared helpers, so that equal poses give equal text.
 */
#include "content/spawn.h"
#include "platform/text/numbers.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/runtime/transform.h"

#include <cmath>
#include <cstdio>

namespace content {

// 0.0625 becomes 62.5, rounds to 63 and reads as 0.063.
std::string traceNumber(float v) {
  // Halves round away from zero, as the trace always had them.
  return platform::text::shortDecimal(std::round(static_cast<double>(v) * 1000.0) / 1000.0, 3);
}

std::string traceTriple(const glm::vec3& v) {
  return traceNumber(v.x) + "," + traceNumber(v.y) + "," + traceNumber(v.z);
}

namespace {

std::string eulerTriple(const glm::vec3& e) {
  glm::vec3 w = e;
  for (int i = 0; i < 3; ++i)
    if (std::round(w[i] * 1000.0f) >= 360000.0f) w[i] = 0;  // 359.9999 reads as 0, like the angle it is
  return traceTriple(w);
}

}  // namespace

platform::GameObject& spawnUnder(const platform::GameObject& contentTemplate, platform::Transform& holder,
                                 Parenting parenting) {
  // Here the copy is created under the holder at once; otherwise it is created without a parent
  // and attached afterwards.
  if (parenting == Parenting::templatePose) return platform::instantiate(contentTemplate, &holder);
  platform::GameObject& copy = platform::instantiate(contentTemplate);
  copy.transform().setParent(&holder, true);
  return copy;
}

void destroyTraced(platform::GameObject& object) {
  // The path has to be read before the object is destroyed.
  platform::trace::emit(platform::trace::kind::destroy, object.path());
  platform::destroy(object);
}

SpawnTrace::SpawnTrace(platform::GameObject& object) : object_(object) {}

// Writing at the end of the scope records the pose the object has by then. An object already gone
// leaves no line.
SpawnTrace::~SpawnTrace() {
  try {
    platform::GameObject* g = object_.lock();
    if (!g) return;
    const platform::Transform& t = g->transform();
    platform::trace::emit(platform::trace::kind::spawn, g->path() + " pos " + traceTriple(t.localPosition()) + " rot " +
                                       eulerTriple(t.localEulerAngles()) + " scale " + traceTriple(t.localScale()));
  } catch (...) {
    // A trace line is never worth ending the app for.
  }
}

}  // namespace content
