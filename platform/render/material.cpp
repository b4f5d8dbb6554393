/*
 * Keeps a material's named parameters in maps and looks them up without adding entries: an unknown
 * float or colour gives nullopt, an unknown texture null.
 */
#include "platform/render/material.h"

namespace platform::render {

Material::Material(std::string shader) : shader_(std::move(shader)) {}

std::optional<float> Material::getFloat(const std::string& name) const {
  auto it = floats_.find(name);
  if (it == floats_.end()) return std::nullopt;
  return it->second;
}

std::optional<glm::vec4> Material::getColor(const std::string& name) const {
  auto it = colors_.find(name);
  if (it == colors_.end()) return std::nullopt;
  return it->second;
}

void Material::setTexture(const std::string& name, std::shared_ptr<Texture> texture) {
  // Indexing creates the slot if needed and touches only the texture, so texture and scaleOffset
  // can be set in either order.
  textures_[name].texture = std::move(texture);
}

std::shared_ptr<Texture> Material::getTexture(const std::string& name) const {
  auto it = textures_.find(name);
  return it == textures_.end() ? nullptr : it->second.texture;
}

void Material::setTextureScaleOffset(const std::string& name, const glm::vec4& scaleOffset) {
  textures_[name].scaleOffset = scaleOffset;
}

}  // namespace platform::render
