/*
 * Builds shader programs on demand and draws a camera's list of items with them.
 * RendererState::program compiles and inspects a shader once, then keeps either the program or the
 * failure text under its name. SceneRenderer::render binds the target, clears the viewport,
 * filters and sorts the items, then sets the GL state and uniforms for each item and draws it.
 * Particle items are first turned into a shared mesh of camera-facing squares. The device's
 * context must be current throughout, which use() or bindTarget sees to before any program is
 * built.
 */
#include "platform/render/renderer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <cmath>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/render/device.h"
#include "platform/render/frame_stats.h"
#include "platform/render/gl/backend.h"
#include "platform/render/render_texture.h"
#include "platform/runtime/log.h"

namespace platform::render {

namespace gl {
namespace {

// Uniforms that the renderer fills itself. kNone marks the others, which setUniforms takes from
// the material or the shader's defaults.
enum Builtin : int {
  kNone,
  kModel,
  kView,
  kProjection,
  kViewProjection,
  kMvp,
  kNormalMatrix,
  kLightDirection,
  kLightColor,
  kAmbient,
  kCameraPosition,
};

int builtinFor(const std::string& name) {
  static const std::map<std::string, int> names = {
      {"u_model", kModel},           {"u_view", kView},
      {"u_projection", kProjection}, {"u_viewProjection", kViewProjection},
      {"u_mvp", kMvp},               {"u_normalMatrix", kNormalMatrix},
      {"u_lightDirection", kLightDirection}, {"u_lightColor", kLightColor},
      {"u_ambient", kAmbient},       {"u_cameraPosition", kCameraPosition},
  };
  auto it = names.find(name);
  return it == names.end() ? kNone : it->second;
}

// Returns a shader the caller must delete, or 0 with the driver's log in `error`, in which case
// nothing is left to delete.
GLuint compile(const GlApi& gl, GLenum kind, const std::string& source, std::string* error) {
  GLuint shader = gl.CreateShader(kind);
  const char* text = source.c_str();
  gl.ShaderSource(shader, 1, &text, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating zero and may be 0, so at least one character is
    // kept. Reading the log through c_str() drops the terminator.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    gl.GetShaderInfoLog(shader, length, nullptr, log.data());
    *error = std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader does not compile: " +
             log.c_str();
    gl.DeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// The context is held weakly. Once it is gone its programs are gone too, and there is nothing left
// to delete.
Program::~Program() {
  if (auto c = context.lock(); c && name && useContext(*c)) c->api().DeleteProgram(name);
}

RendererState::~RendererState() {
  programs.clear();
  if (auto c = context.lock(); c && useContext(*c)) {
    if (white) c->api().DeleteTextures(1, &white);
    if (black) c->api().DeleteTextures(1, &black);
  }
}

// Creates the 1x1 texture on first use and keeps its name in `white` or `black` through the
// reference. Creation binds it to the active texture unit, so setUniforms selects the unit before
// calling this.
GLuint RendererState::fallbackTexture(bool whiteTexture) {
  GLuint& name = whiteTexture ? white : black;
  if (name) return name;
  const GlApi& gl = device.gl();
  const uint8_t pixel[4] = {static_cast<uint8_t>(whiteTexture ? 255 : 0), static_cast<uint8_t>(whiteTexture ? 255 : 0),
                            static_cast<uint8_t>(whiteTexture ? 255 : 0), 255};
  gl.GenTextures(1, &name);
  gl.BindTexture(GL_TEXTURE_2D, name);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  // The default minifying filter expects mipmaps. With only level 0 present the texture would be
  // incomplete and would not sample as its own colour.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return name;
}

// Failures are cached as well as programs, so a broken shader is compiled and logged once instead
// of on every frame. The returned pointer belongs to `programs`; callers must not delete it.
Program* RendererState::program(const std::string& shaderName, std::string* error) {
  if (auto it = programs.find(shaderName); it != programs.end()) return it->second.get();
  if (auto it = failures.find(shaderName); it != failures.end()) {
    if (error) *error = it->second;
    return nullptr;
  }
  auto fail = [&](const std::string& text) -> Program* {
    failures[shaderName] = text;
    log::error("shader \"" + shaderName + "\" unusable, items using it are not drawn: " + text);
    if (error) *error = text;
    return nullptr;
  };
  std::string why;
  std::optional<Shader> source = Shader::load(device.assetFolder, shaderName, &why);
  if (!source) return fail(why);
  const GlApi& gl = device.gl();
  const bool gles = device.context->gles();
  GLuint vs = compile(gl, GL_VERTEX_SHADER, Shader::adaptSource(source->vertexSource, gles), &why);
  if (!vs) return fail(why);
  GLuint fs = compile(gl, GL_FRAGMENT_SHADER, Shader::adaptSource(source->fragmentSource, gles), &why);
  if (!fs) {
    gl.DeleteShader(vs);
    return fail(why);
  }
  // From here on the Program owns the GL name, so the early return after a failed link deletes it
  // through the destructor, which needs the context set here.
  auto program = std::make_unique<Program>();
  program->context = device.context;
  program->defaults = source->defaults;
  program->name = gl.CreateProgram();
  gl.AttachShader(program->name, vs);
  gl.AttachShader(program->name, fs);
  gl.LinkProgram(program->name);
  // Deleting an attached shader only marks it. GL frees it together with the program, so no
  // separate clean-up is needed later.
  gl.DeleteShader(vs);
  gl.DeleteShader(fs);
  GLint linked = 0;
  gl.GetProgramiv(program->name, GL_LINK_STATUS, &linked);
  if (!linked) {
    GLint length = 0;
    gl.GetProgramiv(program->name, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    gl.GetProgramInfoLog(program->name, length, nullptr, log.data());
    return fail(std::string("shader does not link: ") + log.c_str());
  }
  GLint count = 0;
  gl.GetProgramiv(program->name, GL_ACTIVE_UNIFORMS, &count);
  // Uniform1i writes to the program in use, so it must be bound before the loop assigns sampler
  // units.
  gl.UseProgram(program->name);
  int unit = 0;
  for (GLint i = 0; i < count; ++i) {
    char buffer[128];
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    gl.GetActiveUniform(program->name, static_cast<GLuint>(i), sizeof buffer, &length, &size, &type, buffer);
    Program::Uniform u;
    u.name.assign(buffer, static_cast<size_t>(length));
    // GL reports an array as "name[0]". The bare name serves for lookups, while the location is
    // asked for with the name as reported.
    if (auto bracket = u.name.find('['); bracket != std::string::npos) u.name.resize(bracket);
    u.location = gl.GetUniformLocation(program->name, buffer);
    u.type = type;
    u.builtin = builtinFor(u.name);
    // A vec4 such as "_MainTex_ST" holds the scale and offset of the texture "_MainTex". The size
    // test makes sure a name remains once the suffix is cut.
    if (type == GL_FLOAT_VEC4 && u.name.size() > 3 && u.name.compare(u.name.size() - 3, 3, "_ST") == 0) {
      u.textureName = u.name.substr(0, u.name.size() - 3);
    }
    auto endsWith = [&](std::string_view suffix) {
      return u.name.size() > suffix.size() && u.name.compare(u.name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Samplers for the further planes of a video picture: "_MainTex_V" becomes plane 2 of
    // "_MainTex". The plain sampler "_MainTex" keeps plane 0.
    if (type == GL_SAMPLER_2D && (endsWith("_U") || endsWith("_V") || endsWith("_A"))) {
      const char which = u.name.back();
      u.plane = which == 'U' ? 1 : which == 'V' ? 2 : 3;
      u.textureName = u.name.substr(0, u.name.size() - 2);
    } else if (type == GL_FLOAT && endsWith("_Planes")) {
      // 1 marks the plane count and 2, below, the colour conversion matrix. Both refer to the
      // texture whose name precedes the suffix.
      u.planar = 1;
      u.textureName = u.name.substr(0, u.name.size() - 7);
    } else if (type == GL_FLOAT_MAT4 && endsWith("_YUV")) {
      u.planar = 2;
      u.textureName = u.name.substr(0, u.name.size() - 4);
    }
    if (type == GL_SAMPLER_2D) {
      // Each sampler keeps its unit for the life of the program, so drawing only has to bind
      // textures.
      u.unit = unit++;
      gl.Uniform1i(u.location, u.unit);
    }
    program->uniforms.push_back(std::move(u));
  }
  gl.UseProgram(0);
  // Taken before the move into the map, which leaves `program` empty.
  Program* result = program.get();
  programs.emplace(shaderName, std::move(program));
  return result;
}

}  // namespace gl

namespace {

// Values shared by the items of one render call. Without a directional light the colour stays
// black and only the ambient term is left.
struct Frame {
  glm::mat4 view{1}, projection{1}, viewProjection{1};
  glm::vec3 cameraPosition{0};
  glm::vec3 lightDirection{0, 0, -1};
  glm::vec3 lightColor{0};
  glm::vec3 ambient{0};
};

// An item that passed the filters, with its sort keys. It points into the caller's item list and
// the program cache, so it must not outlive the render call.
struct Entry {
  const DrawItem* item = nullptr;
  gl::Program* program = nullptr;
  int queue = 0;
  float depth = 0;
};

void applyBlend(const gl::GlApi& gl, BlendMode mode) {
  if (mode == BlendMode::opaque) {
    gl.Disable(GL_BLEND);
    return;
  }
  gl.Enable(GL_BLEND);
  if (mode == BlendMode::alpha) {
    // Alpha has its own factors so that coverage adds up: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5
    // = 0.75, where using source alpha for both would give 0.5.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    // Adds colour weighted by source alpha and leaves the target's alpha as it was.
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
  }
}

// A mirroring transform reverses the winding of triangles on screen, so the front-face rule is
// reversed with it; otherwise culling would remove the wrong side.
void applyCull(const gl::GlApi& gl, CullMode mode, bool mirrored) {
  gl.FrontFace(mirrored ? GL_CW : GL_CCW);
  if (mode == CullMode::off) {
    gl.Disable(GL_CULL_FACE);
    return;
  }
  gl.Enable(GL_CULL_FACE);
  gl.CullFace(mode == CullMode::back ? GL_BACK : GL_FRONT);
}

// Camera-facing squares, farthest first so that blending layers them correctly.
void buildBillboards(const ParticleSimulation& system, const glm::mat4& model, const Frame& frame, Mesh& out) {
  // The rows of the view rotation are the camera's axes in world space. glm indexes columns first,
  // so a row is gathered across three columns.
  const glm::vec3 right(frame.view[0][0], frame.view[1][0], frame.view[2][0]);
  const glm::vec3 up(frame.view[0][1], frame.view[1][1], frame.view[2][1]);
  // The largest axis scale is used for both sides, which keeps the billboards square: a model
  // scaled by (1, 2, 1) doubles them.
  const float scale = std::max({glm::length(glm::vec3(model[0])), glm::length(glm::vec3(model[1])),
                                glm::length(glm::vec3(model[2]))});
  struct Placed {
    glm::vec3 centre;
    float depth;
    const Particle* particle;
  };
  std::vector<Placed> placed;
  placed.reserve(system.particles().size());
  for (const Particle& p : system.particles()) {
    const glm::vec3 centre = glm::vec3(model * glm::vec4(p.position, 1));
    placed.push_back({centre, (frame.view * glm::vec4(centre, 1)).z, &p});
  }
  // The camera looks along negative z, so ascending z is farthest first: -10 comes before -2.
  // Particles at equal depth keep the simulation's order.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.depth < b.depth; });
  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> uvs;
  std::vector<glm::vec4> colors;
  std::vector<glm::vec3> normals;
  std::vector<uint32_t> indices;
  const glm::vec3 facing = glm::normalize(glm::cross(right, up));
  for (const Placed& p : placed) {
    const float half = p.particle->size * scale * 0.5f;
    const auto base = static_cast<uint32_t>(positions.size());
    positions.push_back(p.centre - right * half + up * half);
    positions.push_back(p.centre + right * half + up * half);
    positions.push_back(p.centre + right * half - up * half);
    positions.push_back(p.centre - right * half - up * half);
    uvs.insert(uvs.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    colors.insert(colors.end(), 4, p.particle->color);
    normals.insert(normals.end(), 4, facing);
    // Corners run top left, top right, bottom right, bottom left. Both triangles are
    // counter-clockwise as the camera sees them, matching the front face set in applyCull.
    indices.insert(indices.end(), {base, base + 3, base + 2, base, base + 2, base + 1});
  }
  out.setPositions(std::move(positions));
  out.setNormals(std::move(normals));
  out.setUvs(std::move(uvs));
  out.setColors(std::move(colors));
  out.setIndices(std::move(indices));
}

// The program must already be in use. Each uniform is tried as a built-in, then as part of a
// planar picture, and finally by its type; `continue` inside the switch moves on to the next
// uniform.
void setUniforms(gl::DeviceState& device, gl::RendererState& renderer, const gl::Program& program,
                 const Material& material, const glm::mat4& model, const Frame& frame) {
  const gl::GlApi& gl = device.gl();
  for (const gl::Program::Uniform& u : program.uniforms) {
    // GL gives no location to uniforms inside blocks, and those cannot be set this way.
    if (u.location < 0) continue;
    switch (u.builtin) {
      case gl::kModel: gl.UniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(model)); continue;
      case gl::kView: gl.UniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(frame.view)); continue;
      case gl::kProjection: gl.UniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(frame.projection)); continue;
      case gl::kViewProjection:
        gl.UniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(frame.viewProjection));
        continue;
      case gl::kMvp: {
        const glm::mat4 mvp = frame.viewProjection * model;
        gl.UniformMatrix4fv(u.location, 1, GL_FALSE, glm::value_ptr(mvp));
        continue;
      }
      case gl::kNormalMatrix: {
        // Keeps normals perpendicular to their surface under uneven scaling: a model scaled by (2,
        // 1, 1) needs normals scaled by (0.5, 1, 1).
        const glm::mat3 normal = glm::inverseTranspose(glm::mat3(model));
        gl.UniformMatrix3fv(u.location, 1, GL_FALSE, glm::value_ptr(normal));
        continue;
      }
      case gl::kLightDirection:
        gl.Uniform3f(u.location, frame.lightDirection.x, frame.lightDirection.y, frame.lightDirection.z);
        continue;
      case gl::kLightColor: gl.Uniform3f(u.location, frame.lightColor.x, frame.lightColor.y, frame.lightColor.z); continue;
      case gl::kAmbient: gl.Uniform3f(u.location, frame.ambient.x, frame.ambient.y, frame.ambient.z); continue;
      case gl::kCameraPosition:
        gl.Uniform3f(u.location, frame.cameraPosition.x, frame.cameraPosition.y, frame.cameraPosition.z);
        continue;
      default: break;
    }
    if (u.plane != 0 || u.planar != 0) {
      // A planar video picture under the texture's name: its planes and how to turn them into RGB.
      const PlanarTexture* planar = nullptr;
      if (auto slot = material.textures().find(u.textureName); slot != material.textures().end()) {
        // The cast gives null for an empty slot or an ordinary texture, and the code below then
        // treats the picture as not planar.
        planar = dynamic_cast<const PlanarTexture*>(slot->second.texture.get());
      }
      if (u.planar == 1) {
        // A count of 0 tells the shader that the texture has no separate planes.
        gl.Uniform1f(u.location, planar ? static_cast<float>(planar->planeCount()) : 0.0f);
        continue;
      }
      if (u.planar == 2) {
        const std::array<float, 16> m =
            planar ? planar->conversion() : std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        gl.UniformMatrix4fv(u.location, 1, GL_FALSE, m.data());
        continue;
      }
      if (planar) {
        gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u.unit));
        GLuint name = gl::Access::plane(device, *planar, u.plane);
        gl.BindTexture(GL_TEXTURE_2D, name ? name : renderer.fallbackTexture(true));
        continue;
      }
      // Not planar: an ordinary sampler of that name.
    }
    const ShaderDefaults& defaults = program.defaults;
    switch (u.type) {
      case GL_FLOAT:
      case GL_INT:
      case GL_BOOL: {
        float value = 0;
        // The material's value wins over the shader's default, and 0 is the last resort. Integer
        // and bool uniforms get the value cut toward zero, so 1.9 becomes 1.
        if (auto v = material.getFloat(u.name)) {
          value = *v;
        } else if (auto d = defaults.floats.find(u.name); d != defaults.floats.end()) {
          value = d->second;
        }
        if (u.type == GL_FLOAT) {
          gl.Uniform1f(u.location, value);
        } else {
          gl.Uniform1i(u.location, static_cast<GLint>(value));
        }
        break;
      }
      case GL_FLOAT_VEC3:
      case GL_FLOAT_VEC4: {
        glm::vec4 value(1);
        if (!u.textureName.empty()) {
          // Scale 1 and offset 0, which leaves texture coordinates unchanged when the material has
          // no such texture.
          value = glm::vec4(1, 1, 0, 0);
          auto slot = material.textures().find(u.textureName);
          if (slot != material.textures().end()) {
            value = slot->second.scaleOffset;
            // Render targets keep their bottom row first: turn v over so (0, 0) stays top-left.
            if (dynamic_cast<const RenderTexture*>(slot->second.texture.get())) {
              // With v' = v * y + w this yields 1 - v'. The plain (1, 1, 0, 0) becomes (1, -1, 0,
              // 1), which sends v = 0 to 1 and v = 1 to 0.
              value = glm::vec4(value.x, -value.y, value.z, 1 - value.w);
            }
          }
        } else if (auto v = material.getColor(u.name)) {
          value = *v;
        } else if (auto d = defaults.colors.find(u.name); d != defaults.colors.end()) {
          value = d->second;
        }
        if (u.type == GL_FLOAT_VEC4) {
          gl.Uniform4f(u.location, value.x, value.y, value.z, value.w);
        } else {
          gl.Uniform3f(u.location, value.x, value.y, value.z);
        }
        break;
      }
      case GL_SAMPLER_2D: {
        gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u.unit));
        GLuint name = 0;
        if (auto texture = material.getTexture(u.name)) {
          bool flip = false;
          // `flip` is not needed here, because the scale and offset uniform already turns render
          // targets over.
          name = gl::Access::texture(device, *texture, &flip);
        }
        if (!name) {
          auto d = defaults.whiteTextures.find(u.name);
          // White unless the shader's defaults say otherwise, so that multiplying by an absent
          // texture changes nothing.
          name = renderer.fallbackTexture(d == defaults.whiteTextures.end() || d->second);
        }
        gl.BindTexture(GL_TEXTURE_2D, name);
        break;
      }
      default: break;
    }
  }
  gl.ActiveTexture(GL_TEXTURE0);
}

}  // namespace

// RendererState keeps this context as a weak reference, because the DeviceState that owns the
// renderer also owns the context.
SceneRenderer::SceneRenderer(Device& device) : device_(device), state_(std::make_unique<gl::RendererState>(device.state())) {
  state_->context = device.state().context;
}

SceneRenderer::~SceneRenderer() = default;

gl::RendererState& SceneRenderer::state() { return *state_; }

// Builds the shader ahead of its first draw. The result is cached, so a later render call does not
// pay for compiling or report the failure again.
bool SceneRenderer::prepareShader(const std::string& name, std::string* error) {
  gl::DeviceState& device = device_.state();
  if (!device.use()) {
    if (error) *error = "graphics context lost";
    return false;
  }
  return state_->program(name, error) != nullptr;
}

// Draws the items into the camera's own target, or else the active one, or else the screen. If
// that cannot be bound, the items all count as skipped. The statistics cover this call alone.
void SceneRenderer::render(const CameraData& camera, const std::vector<DrawItem>& items, const Lighting& lighting) {
  stats_ = {};
  gl::DeviceState& device = device_.state();
  const RenderTexture* target = camera.targetTexture ? camera.targetTexture.get() : device.active.get();
  int tw = 0, th = 0;
  if (!device.bindTarget(target, &tw, &th)) {
    stats_.skipped = static_cast<int>(items.size());
    return;
  }
  const gl::GlApi& gl = device.gl();

  const auto clampInt = [](float v, int lo, int hi) {
    // Rounding a NaN or an infinity to an integer has no defined result, so such values become 0
    // first.
    return std::clamp(static_cast<int>(std::lround(std::isfinite(v) ? v : 0.0f)), lo, hi);
  };
  const int vx = clampInt(camera.viewport.x * static_cast<float>(tw), 0, tw);
  const int vyTop = clampInt(camera.viewport.y * static_cast<float>(th), 0, th);
  // Limited to the room right of vx: on a target 200 wide, x = 0.75 and width = 0.5 give vx = 150
  // and a width of 50 instead of 100.
  const int vw = clampInt(camera.viewport.width * static_cast<float>(tw), 0, tw - vx);
  const int vh = clampInt(camera.viewport.height * static_cast<float>(th), 0, th - vyTop);
  if (vw > 0 && vh > 0) {
    // The viewport counts from the top and GL from the bottom: with a height of 100, a top of 10
    // and a viewport 30 high, vy is 60.
    const int vy = th - (vyTop + vh);
    gl.Viewport(vx, vy, vw, vh);
    gl.Scissor(vx, vy, vw, vh);
    // Clear ignores the viewport but obeys the scissor box, so this confines clearing to the
    // camera's part of the target.
    gl.Enable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    if (camera.clearFlags == ClearFlags::solidColor) {
      const glm::vec4& c = camera.backgroundColor;
      gl.ClearColor(c.r, c.g, c.b, c.a);
      gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (camera.clearFlags == ClearFlags::depthOnly) {
      gl.Clear(GL_DEPTH_BUFFER_BIT);
    }

    Frame frame;
    frame.view = camera.view;
    frame.projection = camera.projectionMatrix(static_cast<float>(vw) / static_cast<float>(vh));
    frame.viewProjection = frame.projection * frame.view;
    // The inverse view maps camera space to world space, so its last column is where the camera
    // stands.
    frame.cameraPosition = glm::vec3(glm::inverse(camera.view)[3]);
    frame.ambient = lighting.ambient;
    if (!lighting.directional.empty()) {
      // Only the first directional light is used. Its direction is normalised, and a zero vector
      // falls back to -z to avoid dividing by zero.
      const DirectionalLight& light = lighting.directional.front();
      const float length = glm::length(light.direction);
      frame.lightDirection = length > 0 ? light.direction / length : glm::vec3(0, 0, -1);
      frame.lightColor = light.color * light.intensity;
    }

    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (const DrawItem& item : items) {
      if (!item.material || (!item.mesh && !item.particles)) {
        ++stats_.skipped;
        continue;
      }
      // A layer outside 0 to 31 gets no bit and is culled under every mask. The range test also
      // avoids an undefined shift.
      const uint32_t bit = item.layer >= 0 && item.layer < 32 ? (1u << item.layer) : 0u;
      if ((camera.cullingMask & bit) == 0) {
        ++stats_.culled;
        continue;
      }
      gl::Program* program = state_->program(item.material->shader());
      if (!program) {
        ++stats_.skipped;
        continue;
      }
      const glm::vec3 centre = item.mesh ? item.mesh->boundsCenter() : glm::vec3(0);
      // View space z is negative ahead of the camera, so the sign is turned to make depth grow
      // with distance. Particle systems are measured at their origin.
      const float depth = -(frame.view * item.model * glm::vec4(centre, 1)).z;
      entries.push_back({&item, program, item.material->renderQueue().value_or(program->defaults.queue), depth});
    }
    // Lower queues draw first. Within an opaque queue near items come first, so the depth test can
    // reject what they hide; within a transparent one far items come first, because blending needs
    // what lies behind. Ties keep the caller's order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.queue != b.queue) return a.queue < b.queue;
      if (a.queue >= RenderQueue::firstTransparent) return a.depth > b.depth;
      return a.depth < b.depth;
    });

    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    for (const Entry& e : entries) {
      const DrawItem& item = *e.item;
      const Material& material = *item.material;
      const ShaderDefaults& defaults = e.program->defaults;
      const bool transparent = e.queue >= RenderQueue::firstTransparent;
      glm::mat4 model = item.model;
      const Mesh* mesh = item.mesh;
      if (!mesh) {
        // One mesh is refilled for each particle item, which works because the item is drawn
        // before the next one overwrites it. A system without particles counts as neither drawn
        // nor skipped.
        buildBillboards(*item.particles, item.model, frame, state_->billboards);
        if (state_->billboards.positions().empty()) continue;
        mesh = &state_->billboards;
        // The billboard corners are already in world space, so the model transform must not be
        // applied again.
        model = glm::mat4(1);
      }
      gl::MeshGpu* gpu = gl::Access::mesh(device, *mesh);
      if (!gpu || !gpu->usable) {
        ++stats_.skipped;
        continue;
      }
      gl.UseProgram(e.program->name);
      applyBlend(gl, material.blendMode().value_or(defaults.blend));
      // A negative determinant means that the model and view together mirror the shape.
      const bool mirrored = glm::determinant(glm::mat3(frame.view * model)) < 0;
      applyCull(gl, material.cullMode().value_or(defaults.cull), mirrored);
      // Transparent items do not write depth unless the shader asks for it, so they do not hide
      // what is blended after them.
      gl.DepthMask(defaults.depthWrite.value_or(!transparent) ? GL_TRUE : GL_FALSE);
      setUniforms(device, *state_, *e.program, material, model, frame);
      gl.BindVertexArray(gpu->vertexArray);
      // Attributes a mesh lacks read these constants (they are context state, not array state).
      if (!gpu->hasNormals) gl.VertexAttrib4f(1, 0, 0, 1, 0);
      if (!gpu->hasUvs) gl.VertexAttrib4f(2, 0, 0, 0, 1);
      if (!gpu->hasColors) gl.VertexAttrib4f(3, 1, 1, 1, 1);
      if (gpu->indexed) {
        // The null pointer is an offset of 0 into the index buffer recorded in the vertex array.
        gl.DrawElements(GL_TRIANGLES, gpu->count, GL_UNSIGNED_INT, nullptr);
      } else {
        gl.DrawArrays(GL_TRIANGLES, 0, gpu->count);
      }
      ++stats_.drawn;
      ++::platform::render::detail::frameStats().draws;
    }
    // Puts the state back so that one call's settings do not leak into later GL work. Depth writes
    // matter in particular, since a depth clear does nothing while they are off.
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);
    gl.Disable(GL_DEPTH_TEST);
    gl.FrontFace(GL_CCW);
  }
  gl.Disable(GL_SCISSOR_TEST);
  int aw = 0, ah = 0;
  // The camera may have drawn into its own target, so the active one is bound again and the
  // viewport covers the whole of it.
  device.bindActiveTarget(&aw, &ah);
  gl.Viewport(0, 0, aw, ah);
}

}  // namespace platform::render
