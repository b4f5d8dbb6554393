// A material: a shader name plus named float, colour and texture parameters, and how it is
// drawn (render queue, blending, culling). A plain value: copying gives an independent material
// that shares the textures.
//
//   platform::render::Material look("video_chromakey");
//   look.setFloat("_thresh", 0.8f);
//   look.setColor("_keyingColor", {0, 1, 0, 1});
//   look.setMainTexture(frameTexture);                  // "_MainTex"
//
// Parameters reach the shader's uniforms of the same name (floats to float uniforms, colours
// to vec4 / vec3, textures to samplers); a parameter the shader lacks is ignored, and a uniform
// the material lacks takes the shader's declared default. The queue, blending and culling come
// from the shader unless the material sets its own. Queues: below 2500 draw as opaque, front to
// back; from 2500 on as transparent, back to front.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "platform/render/texture.h"

namespace platform::render {

enum class BlendMode { opaque, alpha, additive };
enum class CullMode { back, front, off };

namespace RenderQueue {
constexpr int background = 1000;
constexpr int geometry = 2000;
constexpr int alphaTest = 2450;
constexpr int transparent = 3000;
constexpr int overlay = 4000;
constexpr int firstTransparent = 2500;
}  // namespace RenderQueue

struct TextureSlot {
  std::shared_ptr<Texture> texture;
  glm::vec4 scaleOffset{1, 1, 0, 0};  // uv * xy + zw, the shader's "<name>_ST"
};

class Material {
 public:
  explicit Material(std::string shader = "unlit_texture");

  const std::string& shader() const { return shader_; }
  // Keeps the parameters, so a look can be swapped on an existing material.
  void setShader(std::string name) { shader_ = std::move(name); }

  void setFloat(const std::string& name, float value) { floats_[name] = value; }
  std::optional<float> getFloat(const std::string& name) const;
  void setColor(const std::string& name, const glm::vec4& value) { colors_[name] = value; }
  std::optional<glm::vec4> getColor(const std::string& name) const;
  void setTexture(const std::string& name, std::shared_ptr<Texture> texture);
  std::shared_ptr<Texture> getTexture(const std::string& name) const;
  void setTextureScaleOffset(const std::string& name, const glm::vec4& scaleOffset);

  std::shared_ptr<Texture> mainTexture() const { return getTexture("_MainTex"); }
  void setMainTexture(std::shared_ptr<Texture> texture) { setTexture("_MainTex", std::move(texture)); }
  glm::vec4 color() const { return getColor("_Color").value_or(glm::vec4(1)); }
  void setColor(const glm::vec4& value) { setColor("_Color", value); }

  // Unset: the shader's choice.
  std::optional<int> renderQueue() const { return queue_; }
  void setRenderQueue(std::optional<int> queue) { queue_ = queue; }
  std::optional<BlendMode> blendMode() const { return blend_; }
  void setBlendMode(std::optional<BlendMode> mode) { blend_ = mode; }
  std::optional<CullMode> cullMode() const { return cull_; }
  void setCullMode(std::optional<CullMode> mode) { cull_ = mode; }

  const std::map<std::string, float>& floats() const { return floats_; }
  const std::map<std::string, glm::vec4>& colors() const { return colors_; }
  const std::map<std::string, TextureSlot>& textures() const { return textures_; }

 private:
  std::string shader_;
  std::map<std::string, float> floats_;
  std::map<std::string, glm::vec4> colors_;
  std::map<std::string, TextureSlot> textures_;
  std::optional<int> queue_;
  std::optional<BlendMode> blend_;
  std::optional<CullMode> cull_;
};

}  // namespace platform::render
