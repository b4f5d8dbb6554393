// Lights for the lit shader: an ambient colour and directional lights (the first one lights).
//
//   platform::render::Lighting lighting;
//   lighting.directional.push_back({.direction = {0, -1, 0}, .color = {1, 1, 1}, .intensity = 1});
#pragma once

#include <vector>

#include <glm/glm.hpp>

namespace platform::render {

struct DirectionalLight {
  glm::vec3 direction{0, 0, -1};  // the way the light travels, in world space
  glm::vec3 color{1, 1, 1};
  float intensity = 1.0f;
};

struct Lighting {
  glm::vec3 ambient{0.2f, 0.2f, 0.2f};
  std::vector<DirectionalLight> directional;
};

}  // namespace platform::render
