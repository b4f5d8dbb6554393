/*
 * Reads a shader's vertex and fragment text from disk and gathers the material defaults that both
 * declare. load checks the name, reads the two files, then runs parseDefaults on each text into
 * one shared ShaderDefaults. A failure at any step gives no shader, and a message if the caller
 * passed an error string. load stores the text as read, without the OpenGL ES conversion that
 * adaptSource does.
 */
#include "platform/render/shader.h"

#include <fstream>
#include <sstream>

namespace platform::render {
namespace {

bool readFile(const std::filesystem::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return true;
}

std::optional<int> queueByName(const std::string& word) {
  if (word == "background") return RenderQueue::background;
  if (word == "geometry") return RenderQueue::geometry;
  if (word == "alphatest") return RenderQueue::alphaTest;
  if (word == "transparent") return RenderQueue::transparent;
  if (word == "overlay") return RenderQueue::overlay;
  try {
    size_t used = 0;
    int value = std::stoi(word, &used);
    // A number must use up the whole word: "2450" gives 2450, while "12px" stops after 2 of 4
    // characters and gives nothing. stoi throws for a word with no leading number or one too large
    // for int, and that ends as nullopt too.
    if (used == word.size()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

bool Shader::validName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  // Single dots inside a name pass, as in "lit.v2", but "a..b" is refused.
  return name.find("..") == std::string_view::npos;
}

bool Shader::parseDefaults(std::string_view source, ShaderDefaults& defaults, std::string* error) {
  std::istringstream lines{std::string(source)};
  std::string line;
  while (std::getline(lines, line)) {
    // The marker must start the line; an indented one is skipped as ordinary source.
    if (line.rfind("//!", 0) != 0) continue;
    std::istringstream words(line.substr(3));
    std::string key, value;
    words >> key >> value;
    bool ok = !value.empty();
    if (key == "queue") {
      auto q = queueByName(value);
      ok = q.has_value();
      if (ok) defaults.queue = *q;
    } else if (key == "blend") {
      ok = value == "opaque" || value == "alpha" || value == "additive";
      if (ok) defaults.blend = value == "alpha" ? BlendMode::alpha : value == "additive" ? BlendMode::additive : BlendMode::opaque;
    } else if (key == "cull") {
      ok = value == "back" || value == "front" || value == "off";
      if (ok) defaults.cull = value == "front" ? CullMode::front : value == "off" ? CullMode::off : CullMode::back;
    } else if (key == "zwrite") {
      ok = value == "on" || value == "off";
      if (ok) defaults.depthWrite = value == "on";
    } else if (key == "float") {
      // Here value is the property's name and the number is the word after it: "//! float _Cutoff
      // 0.5" stores 0.5 under "_Cutoff". Colours and textures are read the same way.
      float f = 0;
      ok = static_cast<bool>(words >> f);
      if (ok) defaults.floats[value] = f;
    } else if (key == "color") {
      glm::vec4 c;
      ok = static_cast<bool>(words >> c.r >> c.g >> c.b >> c.a);
      if (ok) defaults.colors[value] = c;
    } else if (key == "texture") {
      std::string kind;
      ok = static_cast<bool>(words >> kind) && (kind == "white" || kind == "black");
      if (ok) defaults.whiteTextures[value] = kind == "white";
    } else {
      ok = false;
    }
    if (!ok) {
      // Settings from the lines before this one stay in defaults, so a caller must not use them
      // after a false return; load drops the whole shader.
      if (error) *error = "unreadable shader setting \"" + line + "\"";
      return false;
    }
  }
  return true;
}

std::string Shader::adaptSource(std::string_view source, bool gles) {
  if (!gles) return std::string(source);
  const size_t firstLineEnd = source.find('\n');
  std::string_view first = source.substr(0, firstLineEnd);
  // A source without a newline is all first line, and npos + 1 would wrap round to 0 and repeat it
  // as the rest.
  std::string_view rest = firstLineEnd == std::string_view::npos ? std::string_view{} : source.substr(firstLineEnd + 1);
  std::string out = "#version 300 es\nprecision highp float;\nprecision highp int;\nprecision mediump sampler2D;\n";
  // Only a #version line is replaced, since GLSL wants that directive first; any other first line
  // is kept after the new header.
  if (first.rfind("#version", 0) != 0) out += std::string(first) + "\n";
  out += rest;
  return out;
}

std::optional<Shader> Shader::load(const std::filesystem::path& assetFolder, const std::string& name,
                                   std::string* error) {
  auto fail = [&](std::string text) -> std::optional<Shader> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (!validName(name)) return fail("shader name \"" + name + "\" is not a plain file name");
  Shader shader;
  shader.name = name;
  const std::filesystem::path folder = assetFolder / "shaders";
  if (!readFile(folder / (name + ".vert"), &shader.vertexSource)) {
    return fail("shader file missing: " + (folder / (name + ".vert")).string());
  }
  if (!readFile(folder / (name + ".frag"), &shader.fragmentSource)) {
    return fail("shader file missing: " + (folder / (name + ".frag")).string());
  }
  std::string why;
  // The fragment text is read second into the same defaults, so where both files set the same
  // thing, its value wins.
  if (!parseDefaults(shader.vertexSource, shader.defaults, &why) ||
      !parseDefaults(shader.fragmentSource, shader.defaults, &why)) {
    return fail(name + ": " + why);
  }
  return shader;
}

}  // namespace platform::render
