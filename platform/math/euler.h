// The engine's rotation conventions on top of GLM.
//
// Euler angles are in degrees and applied first about z, then about x, then about y, so the
// quaternion is q = qy * qx * qz (a vector is turned by z first). Reading angles back gives each
// in [0, 360).
//
//   glm::quat q = platform::math::fromEuler({90, 0, 0});   // turns +y onto +z
//   glm::vec3 e = platform::math::toEuler(q);              // {90, 0, 0}
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace platform::math {

glm::quat fromEuler(const glm::vec3& degrees);
glm::quat angleAxis(float degrees, const glm::vec3& axis);

// Angles whose fromEuler gives q again, each in [0, 360). Near x = ±90 (gimbal lock) z is 0.
glm::vec3 toEuler(const glm::quat& q);

// Spherical interpolation along the shorter arc; t is clamped to [0, 1].
glm::quat slerp(const glm::quat& a, const glm::quat& b, float t);

// An angle in degrees brought into [0, 360).
float wrapDegrees(float degrees);

}  // namespace platform::math
