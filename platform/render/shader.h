// Shader sources by name from <assetFolder>/shaders/<name>.vert and .frag, with the defaults
// they declare for the materials that use them. No graphics calls here.
//
//   std::string error;
//   std::optional<platform::render::Shader> s = platform::render::Shader::load(assets, "lit", &error);
//
// A shader declares its defaults in lines starting with "//!" (in either file):
//   //! queue transparent        geometry | alphatest | transparent | overlay | background | <number>
//   //! blend alpha              opaque | alpha | additive
//   //! cull off                 back | front | off
//   //! zwrite off               on | off (default: on for opaque queues, off for transparent)
//   //! float _Cutoff 0.5
//   //! color _Color 1 1 1 1
//   //! texture _MainTex white   white | black
// Sources are written as "#version 330 core"; for OpenGL ES the first line becomes
// "#version 300 es" with default precisions. Names are plain file names (letters, digits, '_',
// '-' and '.'; no path), so a name from layout data cannot reach outside the shader folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "platform/render/material.h"

namespace platform::render {

struct ShaderDefaults {
  int queue = RenderQueue::geometry;
  BlendMode blend = BlendMode::opaque;
  CullMode cull = CullMode::back;
  std::optional<bool> depthWrite;
  std::map<std::string, float> floats;
  std::map<std::string, glm::vec4> colors;
  std::map<std::string, bool> whiteTextures;  // true: white, false: black
};

struct Shader {
  std::string name;
  std::string vertexSource;
  std::string fragmentSource;
  ShaderDefaults defaults;

  static bool validName(std::string_view name);
  static std::optional<Shader> load(const std::filesystem::path& assetFolder, const std::string& name,
                                    std::string* error);
  // Reads the "//!" lines of `source` into `defaults`; false with the offending line in `error`.
  static bool parseDefaults(std::string_view source, ShaderDefaults& defaults, std::string* error);
  static std::string adaptSource(std::string_view source, bool gles);
};

}  // namespace platform::render
