// The render backend's private state: device objects behind the public resources, the device
// and renderer state, and the one place that knows how resources become device objects.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/render/device.h"
#include "platform/render/gl/context.h"
#include "platform/render/mesh.h"
#include "platform/render/render_texture.h"
#include "platform/render/renderer.h"
#include "platform/render/shader.h"
#include "platform/render/texture.h"

namespace platform::render::gl {

// Makes `context` current unless it already is (several devices may live at once).
bool useContext(Context& context);
void forgetContext(const Context& context);

struct TextureGpu {
  std::weak_ptr<Context> context;
  GLuint name = 0;
  int width = 0, height = 0;
  bool rgba = true;
  uint64_t version = 0;
  uint64_t samplerVersion = ~uint64_t{0};
  ~TextureGpu();
};

struct PlanesGpu {
  std::weak_ptr<Context> context;
  GLuint names[4] = {0, 0, 0, 0};
  int widths[4] = {0, 0, 0, 0};
  int heights[4] = {0, 0, 0, 0};
  uint64_t samplerVersion = ~uint64_t{0};
  ~PlanesGpu();
};

struct RenderTargetGpu {
  std::weak_ptr<Context> context;
  GLuint framebuffer = 0;
  GLuint color = 0;  // texture
  GLuint depth = 0;  // renderbuffer
  uint64_t samplerVersion = ~uint64_t{0};
  ~RenderTargetGpu();
};

struct MeshGpu {
  std::weak_ptr<Context> context;
  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0;
  GLuint indexBuffer = 0;
  GLsizei count = 0;
  bool indexed = false;
  bool usable = false;
  bool hasNormals = false, hasUvs = false, hasColors = false;
  uint64_t version = 0;
  ~MeshGpu();
};

struct Program {
  struct Uniform {
    std::string name;
    GLint location = -1;
    GLenum type = 0;
    int unit = -1;            // samplers
    int builtin = 0;          // one of the renderer's own values (matrices, light), else 0
    std::string textureName;  // for "<texture>_ST" and the planar ones: the texture it belongs to
    int plane = 0;            // samplers "<texture>_U", "_V", "_A": that plane of a planar texture
    int planar = 0;           // "<texture>_Planes" (1) or "<texture>_YUV" (2) of a planar texture
  };
  std::weak_ptr<Context> context;
  GLuint name = 0;
  std::vector<Uniform> uniforms;
  ShaderDefaults defaults;
  ~Program();
};

struct DeviceState;

// Friend of the resources: turns them into device objects on the current device.
struct Access {
  // The texture's device name (uploaded / created as needed) or 0 when it has nothing to show.
  // flipV: sampling needs v turned over (render targets store their bottom row first).
  static GLuint texture(DeviceState& device, const Texture& texture, bool* flipV);
  // Plane `index` (0 luma, 1 and 2 chroma, 3 alpha) of a planar texture, or 0 when it has none.
  static GLuint plane(DeviceState& device, const PlanarTexture& texture, int index);
  static bool uploadPlanes(DeviceState& device, PlanarTexture& texture, std::span<const PlanarTexture::Plane> planes);
  static RenderTargetGpu* target(DeviceState& device, const RenderTexture& target);
  static MeshGpu* mesh(DeviceState& device, const Mesh& mesh);
  static bool hasTarget(const RenderTexture& target);
  static void releaseTarget(const RenderTexture& target);
};

struct DeviceState {
  std::shared_ptr<Context> context;
  std::filesystem::path assetFolder;
  bool headless = true;
  int screenWidth = 0, screenHeight = 0;  // headless screen
  GLuint screenFramebuffer = 0, screenColor = 0, screenDepth = 0;
  std::shared_ptr<RenderTexture> active;
  std::unique_ptr<SceneRenderer> renderer;
  GLint maxTextureSize = 4096;
  std::set<std::string> reported;  // problems already logged once

  ~DeviceState();
  const GlApi& gl() const { return context->api(); }
  bool use() { return useContext(*context); }
  // Logs `text` the first time `key` is seen.
  void reportOnce(const std::string& key, const std::string& text);

  bool makeScreen(int width, int height, std::string* reason);
  void screenSize(int* width, int* height) const;
  // Binds `target` (null: the screen) for drawing and reading; its size in pixels. False when
  // the target cannot be made.
  bool bindTarget(const RenderTexture* target, int* width, int* height);
  bool bindActiveTarget(int* width, int* height) { return bindTarget(active.get(), width, height); }
};

struct RendererState {
  explicit RendererState(DeviceState& device) : device(device) {}
  DeviceState& device;
  std::map<std::string, std::unique_ptr<Program>> programs;
  std::map<std::string, std::string> failures;
  GLuint white = 0, black = 0;
  Mesh billboards;  // rebuilt for every particle item
  std::weak_ptr<Context> context;
  ~RendererState();

  // The compiled program for a shader name, or null (the reason logged once and kept).
  Program* program(const std::string& name, std::string* error = nullptr);
  GLuint fallbackTexture(bool whiteTexture);
};

}  // namespace platform::render::gl
