// Content objects made from a template under a holder, and the trace lines of their life.
//
//   platform::GameObject& copy = content::spawnUnder(templ, holder.transform());
//   content::SpawnTrace spawn(copy);   // "spawn PATH pos X,Y,Z rot X,Y,Z scale X,Y,Z" when it ends
//   ... place the copy ...
//   content::destroyTraced(copy);      // "destroy PATH"
//
// The spawn line is written when the guard ends, so it carries the pose the placement left,
// whether the placement finished or stopped at a record key; rotation is the engine's local Euler
// angles, 359.9995 and up written as 0. Numbers have three decimals at most, no trailing zeros and
// no "-0".
//
// Parenting is the rule in which the two scan screens differ: the newer screen copies the
// template straight under its holder, keeping the template's local pose
// (Parenting::templatePose); the older one copies it into the scene and then moves it under the
// target keeping its pose in the world (Parenting::keepWorldPose).
#pragma once

#include "platform/runtime/object.h"

#include <glm/glm.hpp>

#include <string>

namespace platform {
class GameObject;
class Transform;
}  // namespace platform

namespace content {

enum class Parenting { templatePose, keepWorldPose };

platform::GameObject& spawnUnder(const platform::GameObject& contentTemplate, platform::Transform& holder,
                                 Parenting parenting = Parenting::templatePose);

// Writes the "destroy PATH" line and destroys the object (at the end of the frame).
void destroyTraced(platform::GameObject& object);

// Writes the spawn line of an object when it goes out of scope; never throws.
class SpawnTrace {
 public:
  explicit SpawnTrace(platform::GameObject& object);
  ~SpawnTrace();
  SpawnTrace(const SpawnTrace&) = delete;
  SpawnTrace& operator=(const SpawnTrace&) = delete;

 private:
  platform::Ref<platform::GameObject> object_;
};

// The trace's number forms: "0.1", "-2", "90".
std::string traceNumber(float v);
std::string traceTriple(const glm::vec3& v);

}  // namespace content
