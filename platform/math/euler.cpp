#include "platform/math/euler.h"

#include <algorithm>
#include <cmath>

namespace platform::math {

glm::quat angleAxis(float degrees, const glm::vec3& axis) {
  return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

glm::quat fromEuler(const glm::vec3& d) {
  glm::quat qx = angleAxis(d.x, {1, 0, 0});
  glm::quat qy = angleAxis(d.y, {0, 1, 0});
  glm::quat qz = angleAxis(d.z, {0, 0, 1});
  return qy * qx * qz;
}

float wrapDegrees(float degrees) {
  float w = std::fmod(degrees, 360.0f);
  if (w < 0) w += 360.0f;
  // Rounding can land exactly on 360 (e.g. -1e-6); keep the half-open range.
  if (w >= 360.0f) w = 0.0f;
  return w;
}

glm::vec3 toEuler(const glm::quat& q) {
  glm::mat3 m = glm::mat3_cast(glm::normalize(q));
  // m[col][row]; R = Ry * Rx * Rz gives R(1,2) = -sin x, R(0,2) = sin y cos x, R(2,2) = cos y cos x,
  // R(1,0) = cos x sin z, R(1,1) = cos x cos z.
  auto R = [&](int row, int col) { return m[col][row]; };
  float sx = std::clamp(-R(1, 2), -1.0f, 1.0f);
  float x = std::asin(sx);
  float y, z;
  if (std::abs(sx) < 0.9999f) {
    y = std::atan2(R(0, 2), R(2, 2));
    z = std::atan2(R(1, 0), R(1, 1));
  } else {
    z = 0.0f;
    y = std::atan2(-R(2, 0), R(0, 0));
  }
  return {wrapDegrees(glm::degrees(x)), wrapDegrees(glm::degrees(y)), wrapDegrees(glm::degrees(z))};
}

glm::quat slerp(const glm::quat& a, const glm::quat& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  glm::quat end = b;
  if (glm::dot(a, b) < 0) end = -b;
  return glm::normalize(glm::slerp(a, end, t));
}

}  // namespace platform::math
