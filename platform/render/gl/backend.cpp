/*
 * Turns textures, planar video pictures, render targets and meshes into OpenGL objects the first
 * time they are drawn, and refreshes them when their version counters move on. Each resource holds
 * its device object through gpu_, and that object keeps a weak link to the context it was made in,
 * so a resource may outlive its device. The Access functions compare that context and the
 * versions, upload what differs and return a name, or 0 or null when there is nothing to draw.
 * None of them makes the device's context current, so the caller must do that first.
 */
#include "platform/render/gl/backend.h"

#include <algorithm>
#include <cstring>
#include "platform/render/device.h"
#include "platform/render/frame_stats.h"
#include "platform/render/mesh.h"
#include "platform/render/render_texture.h"
#include "platform/render/texture.h"
#include "platform/runtime/log.h"

namespace platform::render {

namespace gl {
namespace {
// Not owned. The shortcut in useContext holds only while switches of context go through that
// function.
Context* gCurrentContext = nullptr;

// Framebuffer binding, scissor and write masks survive making a render target in the middle of
// a frame (a material may sample a target the first time while another one is drawn).
struct SavedTargetState {
  // Clearing obeys the scissor box and the write masks, so both are opened here; otherwise a new
  // target could be cleared only in part, or not at all.
  explicit SavedTargetState(const GlApi& gl) : gl(gl) {
    gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    GLint value = 0;
    gl.GetIntegerv(GL_SCISSOR_TEST, &value);
    scissor = value != 0;
    gl.GetIntegerv(GL_DEPTH_WRITEMASK, &value);
    depthWrite = value != 0;
    gl.Disable(GL_SCISSOR_TEST);
    gl.DepthMask(GL_TRUE);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  ~SavedTargetState() {
    gl.BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    if (scissor) gl.Enable(GL_SCISSOR_TEST);
    gl.DepthMask(depthWrite ? GL_TRUE : GL_FALSE);
  }
  const GlApi& gl;
  GLint framebuffer = 0;
  bool scissor = false;
  bool depthWrite = true;
};

// Works on whatever texture is bound to GL_TEXTURE_2D, so bind first. The minifying filter must be
// set even for plain linear sampling: OpenGL's default expects mipmaps, and a texture without them
// would not sample properly.
void applySampler(const GlApi& gl, const Texture& texture) {
  const GLint filter = texture.filterMode() == FilterMode::point ? GL_NEAREST : GL_LINEAR;
  const GLint wrap = texture.wrapMode() == WrapMode::repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

}  // namespace

bool useContext(Context& context) {
  if (gCurrentContext == &context) return true;
  // On failure the remembered context stays as it was, and the caller must not issue GL calls
  // meant for this one.
  if (!context.makeCurrent()) return false;
  gCurrentContext = &context;
  return true;
}

// Must run before a context's memory is freed: a later context could be given the same address,
// and useContext would then take it for current and skip makeCurrent.
void forgetContext(const Context& context) {
  if (gCurrentContext == &context) gCurrentContext = nullptr;
}

// A name means something only in its own context, so that context is made current before deleting.
// If lock() gives null, the context is gone and its objects went with it.
TextureGpu::~TextureGpu() {
  if (auto c = context.lock(); c && name && useContext(*c)) c->api().DeleteTextures(1, &name);
}

PlanesGpu::~PlanesGpu() {
  if (auto c = context.lock(); c && useContext(*c)) {
    for (GLuint& name : names) {
      if (name) c->api().DeleteTextures(1, &name);
    }
  }
}

// Also runs for a half-made target that target() gives up on, where the depth renderbuffer may
// still be 0.
RenderTargetGpu::~RenderTargetGpu() {
  auto c = context.lock();
  if (!c || !useContext(*c)) return;
  const GlApi& gl = c->api();
  if (framebuffer) gl.DeleteFramebuffers(1, &framebuffer);
  if (color) gl.DeleteTextures(1, &color);
  if (depth) gl.DeleteRenderbuffers(1, &depth);
}

MeshGpu::~MeshGpu() {
  auto c = context.lock();
  if (!c || !useContext(*c)) return;
  const GlApi& gl = c->api();
  if (vertexArray) gl.DeleteVertexArrays(1, &vertexArray);
  if (vertexBuffer) gl.DeleteBuffers(1, &vertexBuffer);
  if (indexBuffer) gl.DeleteBuffers(1, &indexBuffer);
}

// Leaves the texture bound on the active texture unit whenever it returns a name. A planar texture
// answers with its luma plane; the other planes are fetched through plane().
GLuint Access::texture(DeviceState& device, const Texture& texture, bool* flipV) {
  *flipV = false;
  const GlApi& gl = device.gl();
  if (auto* rt = dynamic_cast<const RenderTexture*>(&texture)) {
    RenderTargetGpu* gpu = target(device, *rt);
    if (!gpu) return 0;
    *flipV = true;
    gl.BindTexture(GL_TEXTURE_2D, gpu->color);
    if (gpu->samplerVersion != rt->samplerVersion_) {
      applySampler(gl, *rt);
      gpu->samplerVersion = rt->samplerVersion_;
    }
    return gpu->color;
  }
  if (auto* planar = dynamic_cast<const PlanarTexture*>(&texture)) return plane(device, *planar, 0);
  const auto& tex = static_cast<const Texture2D&>(texture);
  const Bitmap& image = tex.image_;
  if (!image.valid()) return 0;
  const int width = tex.width();  // padded rows: the columns past it are not the picture's
  if (width > device.maxTextureSize || image.height > device.maxTextureSize) {
    // The key holds only the size, so several oversized textures of one size log a single line per
    // device.
    device.reportOnce("texture-size-" + std::to_string(width) + "x" + std::to_string(image.height),
                      "texture of " + std::to_string(width) + "x" + std::to_string(image.height) +
                          " exceeds the device limit of " + std::to_string(device.maxTextureSize) +
                          " pixels per side; drawn as white");
    return 0;
  }
  auto& gpu = tex.gpu_;
  // lock() gives null once the old context is gone, which also fails this comparison, so a texture
  // that outlived its device gets a new name here.
  if (!gpu || gpu->context.lock() != device.context) {
    gpu = std::make_shared<TextureGpu>();
    gpu->context = device.context;
    gl.GenTextures(1, &gpu->name);
  }
  gl.BindTexture(GL_TEXTURE_2D, gpu->name);
  if (gpu->version != tex.version_) {
    const bool rgba = image.format == Bitmap::RGBA32;
    // Rows are packed to the byte. At the default alignment of 4, an RGB row of 5 pixels (15
    // bytes) would be read as 16 and each following row would slip by one byte.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Padded rows are read where they lie: the upload is the only copy.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, width == image.width ? 0 : image.width);
    // Rows go up top row first, so texture coordinate v = 0 is the picture's top edge.
    ::platform::render::detail::frameStats().uploadBytes +=
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(image.height) * static_cast<std::uint64_t>(image.channels());
    // The recorded size starts at 0 x 0 and is updated only when storage is allocated, so it
    // describes what the driver holds, not the latest picture.
    if (gpu->width == width && gpu->height == image.height && gpu->rgba == rgba) {
      // Same storage (a video frame after the last one): only the pixels change.
      gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, image.height, rgba ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                       image.pixels.data());
    } else {
      gl.TexImage2D(GL_TEXTURE_2D, 0, rgba ? GL_RGBA8 : GL_RGB8, width, image.height, 0,
                    rgba ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image.pixels.data());
      gpu->width = width;
      gpu->height = image.height;
      gpu->rgba = rgba;
    }
    // This setting belongs to the context, not the texture. Left at, say, 1088, it would skew the
    // next upload that relies on the default.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gpu->version = tex.version_;
  }
  // Filter and wrap have their own counter, so changing them sends no pixels again. A new object
  // starts at the largest 64-bit value, which makes its first use apply them.
  if (gpu->samplerVersion != tex.samplerVersion_) {
    applySampler(gl, tex);
    gpu->samplerVersion = tex.samplerVersion_;
  }
  return gpu->name;
}

GLuint Access::plane(DeviceState& device, const PlanarTexture& texture, int index) {
  const auto& gpu = texture.gpu_;
  // Planes are not uploaded from here: without an earlier uploadPlanes in this context there is
  // nothing to show, and the answer is 0.
  if (!gpu || index < 0 || index >= texture.planeCount_ || gpu->context.lock() != device.context) return 0;
  const GlApi& gl = device.gl();
  gl.BindTexture(GL_TEXTURE_2D, gpu->names[index]);
  if (gpu->samplerVersion != texture.samplerVersion_) {
    // One sampler setting for every plane: refresh them all while the luma plane is bound last.
    for (int i = texture.planeCount_ - 1; i >= 0; --i) {
      gl.BindTexture(GL_TEXTURE_2D, gpu->names[i]);
      applySampler(gl, texture);
    }
    // The loop above ends with plane 0 bound, so the plane asked for is bound again before its
    // name is returned.
    gl.BindTexture(GL_TEXTURE_2D, gpu->names[index]);
    gpu->samplerVersion = texture.samplerVersion_;
  }
  return gpu->names[index];
}

// Needs one to four planes: planes[0] is read before any check, and PlanesGpu has four slots. All
// planes are checked before any is uploaded, so a refused picture leaves the earlier one
// untouched.
bool Access::uploadPlanes(DeviceState& device, PlanarTexture& texture, std::span<const PlanarTexture::Plane> planes) {
  const int count = static_cast<int>(planes.size());
  const PlanarTexture::Plane& luma = planes[0];
  std::string problem;
  // Checking luma is enough, because the loop below refuses planes larger than it.
  if (luma.width > device.maxTextureSize || luma.height > device.maxTextureSize) {
    problem = "exceeds the device limit of " + std::to_string(device.maxTextureSize) + " pixels per side";
  }
  for (int i = 0; i < count && problem.empty(); ++i) {
    const PlanarTexture::Plane& p = planes[i];
    // Chroma may be smaller than luma, but alpha must match it. For a 1920 x 1080 picture, a 960 x
    // 540 plane passes as plane 1 or 2 and is refused as plane 3.
    const bool sized = i == 3 ? (p.width == luma.width && p.height == luma.height)
                              : (p.width <= luma.width && p.height <= luma.height);
    if (p.data == nullptr || p.width <= 0 || p.height <= 0 || p.stride < p.width || !sized) {
      problem = "plane " + std::to_string(i) + " does not fit the picture";
    }
  }
  const std::string size = std::to_string(luma.width) + "x" + std::to_string(luma.height);
  if (!problem.empty()) {
    device.reportOnce("planes-" + size + "-" + problem, "video picture of " + size + " not shown: " + problem);
    return false;
  }
  const GlApi& gl = device.gl();
  auto& gpu = texture.gpu_;
  if (!gpu || gpu->context.lock() != device.context) {
    gpu = std::make_shared<PlanesGpu>();
    gpu->context = device.context;
  }
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < count; ++i) {
    const PlanarTexture::Plane& p = planes[i];
    if (!gpu->names[i]) gl.GenTextures(1, &gpu->names[i]);
    gl.BindTexture(GL_TEXTURE_2D, gpu->names[i]);
    // Rows are read where the decoder left them, padding and all: the upload is the only copy.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, p.stride == p.width ? 0 : p.stride);
    // A name just generated has a recorded size of 0 x 0, so it always takes the allocating branch
    // first.
    if (gpu->widths[i] == p.width && gpu->heights[i] == p.height) {
      gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.width, p.height, GL_RED, GL_UNSIGNED_BYTE, p.data);
    } else {
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, p.width, p.height, 0, GL_RED, GL_UNSIGNED_BYTE, p.data);
      gpu->widths[i] = p.width;
      gpu->heights[i] = p.height;
      applySampler(gl, texture);
    }
    ::platform::render::detail::frameStats().uploadBytes += static_cast<std::uint64_t>(p.width) * p.height;
  }
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // When a picture with alpha is followed by one without, the fourth texture is freed. Zeroing its
  // size makes a returning alpha plane allocate storage again instead of writing into none.
  for (int i = count; i < 4; ++i) {
    if (gpu->names[i]) gl.DeleteTextures(1, &gpu->names[i]);
    gpu->names[i] = 0;
    gpu->widths[i] = gpu->heights[i] = 0;
  }
  gpu->samplerVersion = texture.samplerVersion_;
  return true;
}

// Tells only that the context which made the target still lives, not that it is the current
// device's; target() checks that.
bool Access::hasTarget(const RenderTexture& target) {
  return target.gpu_ && !target.gpu_->context.expired();
}

void Access::releaseTarget(const RenderTexture& target) { target.gpu_.reset(); }

RenderTargetGpu* Access::target(DeviceState& device, const RenderTexture& rt) {
  auto& gpu = rt.gpu_;
  // Size and depth are not compared here: a target keeps its storage until releaseTarget drops it.
  if (gpu && gpu->context.lock() == device.context) return gpu.get();
  const std::string size = std::to_string(rt.width_) + "x" + std::to_string(rt.height_);
  if (rt.width_ <= 0 || rt.height_ <= 0 || rt.width_ > device.maxTextureSize || rt.height_ > device.maxTextureSize) {
    device.reportOnce("target-size-" + size, "render texture of " + size + " cannot be made (device limit " +
                                                 std::to_string(device.maxTextureSize) + " pixels per side)");
    return nullptr;
  }
  const GlApi& gl = device.gl();
  // Declared before `made`, so on a refusal `made` is destroyed first and the earlier framebuffer
  // is bound again afterwards.
  SavedTargetState saved(gl);
  auto made = std::make_shared<RenderTargetGpu>();
  made->context = device.context;
  gl.GenTextures(1, &made->color);
  gl.BindTexture(GL_TEXTURE_2D, made->color);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rt.width_, rt.height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  applySampler(gl, rt);
  made->samplerVersion = rt.samplerVersion_;
  gl.GenFramebuffers(1, &made->framebuffer);
  gl.BindFramebuffer(GL_FRAMEBUFFER, made->framebuffer);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, made->color, 0);
  if (rt.depthBits_ > 0) {
    gl.GenRenderbuffers(1, &made->depth);
    gl.BindRenderbuffer(GL_RENDERBUFFER, made->depth);
    // 16 gives a 16-bit buffer and any other positive value a 24-bit one, so 32 also ends up as
    // 24.
    gl.RenderbufferStorage(GL_RENDERBUFFER, rt.depthBits_ == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24,
                           rt.width_, rt.height_);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, made->depth);
  }
  const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    device.reportOnce("target-status-" + size, "render texture of " + size + " refused by the driver (status " +
                                                   std::to_string(status) + ")");
    return nullptr;  // `made` frees what was created
  }
  // Fresh storage holds whatever the driver left there; a new target starts transparent black.
  gl.ClearColor(0, 0, 0, 0);
  gl.Clear(GL_COLOR_BUFFER_BIT | (rt.depthBits_ > 0 ? GL_DEPTH_BUFFER_BIT : 0));
  // Stored only once complete, so rt.gpu_ never holds a target the driver refused.
  gpu = std::move(made);
  return gpu.get();
}

// The result is not null even for a mesh that cannot be drawn; callers must look at `usable`.
MeshGpu* Access::mesh(DeviceState& device, const Mesh& mesh) {
  const GlApi& gl = device.gl();
  auto& gpu = mesh.gpu_;
  if (!gpu || gpu->context.lock() != device.context) {
    gpu = std::make_shared<MeshGpu>();
    gpu->context = device.context;
    gl.GenVertexArrays(1, &gpu->vertexArray);
    gl.GenBuffers(1, &gpu->vertexBuffer);
    gl.GenBuffers(1, &gpu->indexBuffer);
  }
  if (gpu->version == mesh.version_) return gpu.get();
  // Recorded before the mesh is checked, so a broken mesh warns once per version rather than on
  // every draw.
  gpu->version = mesh.version_;
  const size_t n = mesh.positions_.size();
  gpu->usable = n > 0 && mesh.valid();
  if (!gpu->usable) {
    if (n > 0) {
      log::warning("mesh of " + std::to_string(n) + " vertices and " + std::to_string(mesh.indices_.size()) +
                   " indices refers past its vertices or has a partial triangle; not drawn");
    }
    return gpu.get();
  }
  // An optional array counts only when it has exactly one entry per vertex; otherwise it is left
  // out as if absent.
  gpu->hasNormals = mesh.normals_.size() == n;
  gpu->hasUvs = mesh.uvs_.size() == n;
  gpu->hasColors = mesh.colors_.size() == n;
  const size_t positionsBytes = n * sizeof(glm::vec3);
  const size_t normalsBytes = gpu->hasNormals ? n * sizeof(glm::vec3) : 0;
  const size_t uvsBytes = gpu->hasUvs ? n * sizeof(glm::vec2) : 0;
  const size_t colorsBytes = gpu->hasColors ? n * sizeof(glm::vec4) : 0;
  // One buffer holds the arrays back to back, not interleaved. Four vertices with only uvs take 48
  // bytes of positions and then 32 of uvs: uvsAt is 48 and the total 80.
  std::vector<uint8_t> data(positionsBytes + normalsBytes + uvsBytes + colorsBytes);
  size_t at = 0;
  auto put = [&](const void* src, size_t bytes) {
    if (bytes) std::memcpy(data.data() + at, src, bytes);
    const size_t offset = at;
    at += bytes;
    return offset;
  };
  const size_t positionsAt = put(mesh.positions_.data(), positionsBytes);
  const size_t normalsAt = put(mesh.normals_.data(), normalsBytes);
  const size_t uvsAt = put(mesh.uvs_.data(), uvsBytes);
  const size_t colorsAt = put(mesh.colors_.data(), colorsBytes);

  // The vertex array records the attribute layout and the index buffer binding made below, so it
  // must stay bound until both are set.
  gl.BindVertexArray(gpu->vertexArray);
  gl.BindBuffer(GL_ARRAY_BUFFER, gpu->vertexBuffer);
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size()), data.data(), GL_DYNAMIC_DRAW);
  ::platform::render::detail::frameStats().uploadBytes += data.size() + mesh.indices_.size() * sizeof(uint32_t);
  auto attribute = [&](GLuint index, bool present, GLint components, size_t offset) {
    if (!present) {
      // The vertex array remembers attributes enabled for an earlier version; one the mesh has
      // since lost must be switched off, or it would read stale offsets.
      gl.DisableVertexAttribArray(index);
      return;
    }
    gl.EnableVertexAttribArray(index);
    gl.VertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
  };
  attribute(0, true, 3, positionsAt);
  attribute(1, gpu->hasNormals, 3, normalsAt);
  attribute(2, gpu->hasUvs, 2, uvsAt);
  attribute(3, gpu->hasColors, 4, colorsAt);
  gpu->indexed = !mesh.indices_.empty();
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu->indexBuffer);
  if (gpu->indexed) {
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices_.size() * sizeof(uint32_t)),
                  mesh.indices_.data(), GL_DYNAMIC_DRAW);
  }
  // A quad of 4 vertices and 6 indices counts 6; without indices it would count its 4 vertices.
  gpu->count = static_cast<GLsizei>(gpu->indexed ? mesh.indices_.size() : n);
  gl.BindVertexArray(0);
  return gpu.get();
}

}  // namespace gl

}  // namespace platform::render
