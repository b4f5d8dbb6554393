/*
 * Draws two-dimensional interface content, from plain rectangles and images to video pictures and
 * text, as batches of triangles through OpenGL. The drawing calls append quads to one vertex list
 * in PainterState, which is sent to the GPU when the texture, mode or clip changes, so content
 * appears in call order. Glyphs are rasterised on first use into a shared atlas and drawn from
 * there. A drawing call starts a pass by itself if begin() was not called, but end() is needed to
 * draw the last batch and release the textures held for it.
 */
#include "platform/render/ui_painter.h"

#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/render/device.h"
#include "platform/render/frame_stats.h"
#include "platform/render/gl/backend.h"
#include "platform/runtime/log.h"

namespace platform::render {

namespace gl {

// Holds the GL objects, the glyph cache and the single open batch. The GL objects are created on
// first use and survive from one pass to the next.
struct PainterState {
  // The first three values are sent to the shader's u_mode as they are, so they must agree with
  // it; kPlanar selects the video program instead.
  enum Mode : int { kColor = 0, kTexture = 1, kCoverage = 2, kPlanar = 3 };
  struct Glyph {
    int x = 0, y = 0, width = 0, height = 0;  // in the atlas
    // Offset from the pen position to the bitmap's left edge, and height of its top row above the
    // baseline.
    int left = 0, top = 0;
  };

  explicit PainterState(DeviceState& device) : device(device), context(device.context) {}
  ~PainterState() {
    // The context may be gone before the painter. Without it, or if it cannot be made current, no
    // GL call is made. The programs come from the renderer's state and are not deleted here.
    auto c = context.lock();
    if (!c || !useContext(*c)) return;
    const GlApi& g = c->api();
    if (vertexArray) g.DeleteVertexArrays(1, &vertexArray);
    if (vertexBuffer) g.DeleteBuffers(1, &vertexBuffer);
    if (atlas) g.DeleteTextures(1, &atlas);
  }

  DeviceState& device;
  std::weak_ptr<Context> context;
  GLuint vertexArray = 0, vertexBuffer = 0;
  Program* program = nullptr;
  GLint projectionLocation = -1, modeLocation = -1;
  int mainUnit = 0;
  // Video pictures in the decoder's planes have a program of their own: folded into the
  // interface shader, a software rasteriser samples all four planes for every pixel of every
  // sprite and glyph, whatever the mode.
  Program* videoProgram = nullptr;
  GLint videoProjectionLocation = -1;
  // Texture units of the luma, chroma and alpha planes.
  int units[4] = {0, -1, -1, -1};
  GLint planesLocation = -1, conversionLocation = -1;

  static constexpr int kAtlasSize = 1024;
  GLuint atlas = 0;
  // Glyphs are packed left to right in rows: the next free x, the top of the current row and the
  // height of its tallest glyph, padding included.
  int shelfX = 0, shelfY = 0, shelfHeight = 0;
  std::map<std::tuple<uint64_t, int, char32_t>, Glyph> glyphs;

  // begun is set even when preparation fails; usable then stays false and drawing calls do nothing
  // until a new pass begins.
  bool begun = false;
  bool usable = false;
  // Target size as begin() read it; the projection, the viewport and the scissor flip all rely on
  // it.
  int width = 0, height = 0;
  // Eight floats per vertex: position (2), texture coordinates (2), colour (4).
  std::vector<float> vertices;
  GLuint batchTexture = 0;
  int batchMode = kColor;
  const PlanarTexture* batchPlanar = nullptr;  // kPlanar: the picture whose planes are drawn
  std::vector<RectF> clips;
  // A queued batch holds just a GL name and a raw picture pointer, so the textures must be kept
  // alive until end() has flushed.
  std::vector<std::shared_ptr<Texture>> keepAlive;

  const GlApi& gl() const { return device.gl(); }

  // Fetches whatever is still absent and makes the context current. A failed step leaves its
  // pointer null, so the next begin() tries it again.
  bool prepare() {
    if (!device.use()) return false;
    if (!program) {
      std::string error;
      program = device.renderer->state().program("ui", &error);
      if (!program) return false;
      for (const Program::Uniform& u : program->uniforms) {
        if (u.name == "u_projection") projectionLocation = u.location;
        if (u.name == "u_mode") modeLocation = u.location;
        if (u.name == "_MainTex") mainUnit = u.unit;
      }
    }
    if (!videoProgram) {
      std::string error;
      videoProgram = device.renderer->state().program("ui_video", &error);
      if (!videoProgram) return false;
      for (const Program::Uniform& u : videoProgram->uniforms) {
        if (u.name == "u_projection") videoProjectionLocation = u.location;
        if (u.name == "_MainTex") units[0] = u.unit;
        // Planes after the first are found by texture name and plane number; a plane the program
        // does not sample keeps unit -1.
        if (u.textureName == "_MainTex" && u.plane > 0) units[u.plane] = u.unit;
        if (u.textureName == "_MainTex" && u.planar == 1) planesLocation = u.location;
        if (u.textureName == "_MainTex" && u.planar == 2) conversionLocation = u.location;
      }
    }
    if (!vertexArray) {
      gl().GenVertexArrays(1, &vertexArray);
      gl().GenBuffers(1, &vertexBuffer);
      gl().BindVertexArray(vertexArray);
      gl().BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
      // A vertex takes 32 bytes, with position at byte 0, texture coordinates at 8 and colour at
      // 16. This must match the order in which quad() writes.
      const GLsizei stride = 8 * sizeof(float);
      gl().EnableVertexAttribArray(0);
      gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
      gl().EnableVertexAttribArray(2);
      gl().VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
      gl().EnableVertexAttribArray(3);
      gl().VertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
      gl().BindVertexArray(0);
    }
    return true;
  }

  void applyClip() {
    // The top of the stack is enough, because pushClip() has already intersected it with the clips
    // below.
    if (clips.empty()) {
      gl().Disable(GL_SCISSOR_TEST);
      return;
    }
    const RectF& r = clips.back();
    // Rounds outwards, so pixels the clip covers partly are still drawn.
    const int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
    const int x1 = static_cast<int>(std::ceil(r.right())), y1 = static_cast<int>(std::ceil(r.bottom()));
    gl().Enable(GL_SCISSOR_TEST);
    // GL counts scissor rows from the bottom: with a height of 720, a clip from y 100 to 150
    // starts at 720 - 150 = 570. Negative sizes would be a GL error, hence the lower limit of 0.
    gl().Scissor(x0, height - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
  }

  // Draws the queued quads with the current batch settings and clip, then empties the list.
  // Callers must therefore flush before they change either.
  void flush() {
    if (vertices.empty() || !usable) {
      vertices.clear();
      return;
    }
    const GlApi& g = gl();
    int tw = 0, th = 0;
    // Binds the target again for this draw; its size goes to locals, so the size read by begin()
    // stays in force for the whole pass.
    device.bindActiveTarget(&tw, &th);
    g.Viewport(0, 0, width, height);
    const bool planar = batchMode == kPlanar && batchPlanar;
    g.UseProgram(planar ? videoProgram->name : program->name);
    // Bottom and top are swapped so that y grows downwards: the point (0, 0) lands in the top left
    // corner.
    const glm::mat4 projection = glm::ortho(0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, -1.0f, 1.0f);
    g.UniformMatrix4fv(planar ? videoProjectionLocation : projectionLocation, 1, GL_FALSE, glm::value_ptr(projection));
    if (!planar) g.Uniform1i(modeLocation, batchMode == kPlanar ? kColor : batchMode);
    if (planar) {
      // The planes go to the units the shader samples them from; the conversion uses the
      // picture's own matrix and levels.
      const int count = batchPlanar->planeCount();
      // Counting down binds plane 0 last, leaving its unit active. units has four entries, so the
      // plane count must not exceed four.
      for (int i = count - 1; i >= 0; --i) {
        if (units[i] < 0) continue;
        g.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(units[i]));
        Access::plane(device, *batchPlanar, i);
      }
      const std::array<float, 16> conversion = batchPlanar->conversion();
      g.Uniform1f(planesLocation, static_cast<float>(count));
      g.UniformMatrix4fv(conversionLocation, 1, GL_FALSE, conversion.data());
    } else {
      g.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(std::max(mainUnit, 0)));
      // A batch without a texture, such as a plain rectangle, still gets one bound for the sampler
      // to read.
      g.BindTexture(GL_TEXTURE_2D, batchTexture ? batchTexture : device.renderer->state().fallbackTexture(true));
    }
    g.Disable(GL_DEPTH_TEST);
    g.Disable(GL_CULL_FACE);
    g.DepthMask(GL_FALSE);
    g.Enable(GL_BLEND);
    // Alpha has its own factors so that coverage accumulates: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 =
    // 0.75, where the colour factors would give 0.5.
    g.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    applyClip();
    g.BindVertexArray(vertexArray);
    g.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    g.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STREAM_DRAW);
    g.DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / 8));
    ::platform::render::detail::frameStats().uploadBytes += vertices.size() * sizeof(float);
    ++::platform::render::detail::frameStats().draws;
    g.ActiveTexture(GL_TEXTURE0);
    g.BindVertexArray(0);
    g.UseProgram(0);
    // Depth clears obey this mask too, so leaving it off would stop later passes from clearing
    // their depth buffer.
    g.DepthMask(GL_TRUE);
    vertices.clear();
  }

  // Must come before quad(). Equal settings extend the open batch; otherwise the old quads are
  // drawn first, while the old settings are still in place.
  void useBatch(GLuint texture, int mode, const PlanarTexture* planar = nullptr) {
    if (texture == batchTexture && mode == batchMode && planar == batchPlanar) return;
    flush();
    batchTexture = texture;
    batchMode = mode;
    batchPlanar = planar;
  }

  // Adds two triangles, six vertices or 48 floats, without an index buffer. Corners shared by both
  // are written twice.
  void quad(const RectF& r, float u0, float v0, float u1, float v1, const glm::vec4& c) {
    const float x0 = r.x, y0 = r.y, x1 = r.right(), y1 = r.bottom();
    const float corners[6][4] = {{x0, y0, u0, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1},
                                 {x0, y0, u0, v0}, {x1, y1, u1, v1}, {x1, y0, u1, v0}};
    for (const auto& k : corners) vertices.insert(vertices.end(), {k[0], k[1], k[2], k[3], c.r, c.g, c.b, c.a});
  }

  bool makeAtlas() {
    if (atlas) return true;
    const GlApi& g = gl();
    std::vector<uint8_t> zeros(static_cast<size_t>(kAtlasSize) * kAtlasSize, 0);
    g.GenTextures(1, &atlas);
    g.BindTexture(GL_TEXTURE_2D, atlas);
    g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
    // Glyph quads sit on whole pixels, so nearest sampling gives the rasterised coverage exactly.
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
  }

  // Finds room for a w x h glyph; false when the atlas is full.
  bool pack(int w, int h, int* x, int* y) {
    // One spare column and row separate neighbouring glyphs.
    constexpr int pad = 1;
    if (w + pad > kAtlasSize || h + pad > kAtlasSize) return false;
    // Starts a new row when the glyph does not fit: at shelfX 1000, a width of 30 needs 1000 + 30
    // + 1 = 1031, over 1024.
    if (shelfX + w + pad > kAtlasSize) {
      shelfY += shelfHeight;
      shelfX = 0;
      shelfHeight = 0;
    }
    if (shelfY + h + pad > kAtlasSize) return false;
    *x = shelfX;
    *y = shelfY;
    shelfX += w + pad;
    shelfHeight = std::max(shelfHeight, h + pad);
    return true;
  }

  // Returns the cached glyph or rasterises and uploads it. The pointer survives later insertions
  // into the map but not a restart of the atlas, so use it before asking for another glyph.
  const Glyph* glyph(const text::Font& font, int size, char32_t cp) {
    const auto key = std::make_tuple(font.id(), size, cp);
    if (auto it = glyphs.find(key); it != glyphs.end()) return &it->second;
    text::GlyphBitmap bitmap = font.rasterize(cp, size);
    Glyph entry;
    entry.left = bitmap.left;
    entry.top = bitmap.top;
    entry.width = bitmap.width;
    entry.height = bitmap.height;
    // A glyph without pixels takes no atlas space but is cached all the same, and drawTextLayout()
    // skips it by its zero width.
    if (bitmap.width > 0 && bitmap.height > 0) {
      int x = 0, y = 0;
      if (!pack(bitmap.width, bitmap.height, &x, &y)) {
        // Full: draw what was queued with the old contents, then start the atlas over.
        flush();
        // All cached rectangles refer to the old layout and must go with it.
        glyphs.clear();
        shelfX = shelfY = shelfHeight = 0;
        // Failing on an empty atlas means that the glyph is wider or taller than 1023 pixels; it
        // is left out and not cached.
        if (!pack(bitmap.width, bitmap.height, &x, &y)) return nullptr;
      }
      entry.x = x;
      entry.y = y;
      gl().BindTexture(GL_TEXTURE_2D, atlas);
      // Rows are tightly packed bytes. With GL's default alignment of 4, a glyph 5 pixels wide
      // would be read as 8 bytes per row.
      gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
      gl().TexSubImage2D(GL_TEXTURE_2D, 0, x, y, bitmap.width, bitmap.height, GL_RED, GL_UNSIGNED_BYTE,
                         bitmap.pixels.data());
      ::platform::render::detail::frameStats().uploadBytes += bitmap.pixels.size();
    }
    return &glyphs.emplace(key, entry).first->second;
  }
};

}  // namespace gl

namespace {
// NaN and infinity must not reach the vertices or applyClip(), where converting them to int is
// undefined.
bool finiteRect(const RectF& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}
}  // namespace

UiPainter::UiPainter(Device& device) : device_(device), state_(std::make_unique<gl::PainterState>(device.state())) {}

UiPainter::~UiPainter() = default;

// Starts from an empty batch; quads left from a pass that was not ended are dropped, not drawn.
void UiPainter::begin() {
  gl::PainterState& s = *state_;
  s.vertices.clear();
  s.clips.clear();
  s.keepAlive.clear();
  s.batchTexture = 0;
  s.batchMode = gl::PainterState::kColor;
  s.batchPlanar = nullptr;
  s.begun = true;
  s.usable = s.prepare() && s.device.bindActiveTarget(&s.width, &s.height);
}

void UiPainter::fillRect(const RectF& rect, const glm::vec4& color) {
  if (!state_->begun) begin();
  if (!state_->usable || rect.empty() || !finiteRect(rect)) return;
  state_->useBatch(0, gl::PainterState::kColor);
  state_->quad(rect, 0, 0, 1, 1, color);
}

void UiPainter::drawImage(const RectF& rect, const std::shared_ptr<Texture>& texture, const glm::vec4& tint,
                          const RectF& uv) {
  if (!state_->begun) begin();
  gl::PainterState& s = *state_;
  if (!s.usable || rect.empty() || !finiteRect(rect) || !finiteRect(uv)) return;
  GLuint name = 0;
  bool flip = false;
  const PlanarTexture* planar = nullptr;
  // A null texture keeps name 0, for which flush() binds the fallback texture.
  if (texture) {
    name = gl::Access::texture(s.device, *texture, &flip);
    s.keepAlive.push_back(texture);
    // A video picture in the decoder's planes is converted to RGB by the painter's shader.
    if (auto* p = dynamic_cast<const PlanarTexture*>(texture.get()); p && name && p->planeCount() >= 3) planar = p;
  }
  // The video program is used only for a picture with a valid name and at least three planes; the
  // rest take the ordinary texture path.
  if (planar) s.useBatch(name, gl::PainterState::kPlanar, planar);
  else s.useBatch(name, gl::PainterState::kTexture);
  float v0 = uv.y, v1 = uv.bottom();
  // Mirrors the coordinates of a texture stored the other way up: v from 0 to 0.25 becomes 1 to
  // 0.75.
  if (flip) v0 = 1 - v0, v1 = 1 - v1;
  s.quad(rect, uv.x, v0, uv.right(), v1, tint);
}

void UiPainter::drawText(const text::Font& font, std::string_view text, const RectF& box, const text::TextStyle& style,
                         const glm::vec4& color) {
  if (!finiteRect(box)) return;
  // The layout is relative to the box, whose corner is added as the origin when the glyphs are
  // drawn.
  const text::TextLayout layout = text::layout(font, text, style, box.width, box.height);
  drawTextLayout(font, layout, style.pixelSize, {box.x, box.y}, color);
}

void UiPainter::drawTextLayout(const text::Font& font, const text::TextLayout& layout, int pixelSize, glm::vec2 origin,
                               const glm::vec4& color) {
  if (!state_->begun) begin();
  gl::PainterState& s = *state_;
  if (!s.usable || !std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
  const int size = std::clamp(pixelSize, 1, text::kMaxPixelSize);
  if (!s.makeAtlas()) return;
  constexpr float inverse = 1.0f / gl::PainterState::kAtlasSize;
  for (const text::PlacedGlyph& placed : layout.glyphs) {
    const gl::PainterState::Glyph* g = s.glyph(font, size, placed.codepoint);
    if (!g || g->width == 0) continue;
    s.useBatch(s.atlas, gl::PainterState::kCoverage);
    // The pen is rounded before the whole-pixel glyph offset is added, as the atlas's nearest
    // sampling requires: 10.4 + 5.3 = 15.7 becomes 16, and a left offset of 1 gives 17.
    const float x = std::round(origin.x + placed.x) + static_cast<float>(g->left);
    const float y = std::round(origin.y + placed.baseline) - static_cast<float>(g->top);
    s.quad({x, y, static_cast<float>(g->width), static_cast<float>(g->height)}, g->x * inverse, g->y * inverse,
           (g->x + g->width) * inverse, (g->y + g->height) * inverse, color);
  }
}

void UiPainter::pushClip(const RectF& rect) {
  if (!state_->begun) begin();
  gl::PainterState& s = *state_;
  // The scissor is set at flush time, so quads queued earlier must be drawn before the clip
  // changes.
  s.flush();
  // A rectangle that is not finite still pushes an entry, which keeps the stack in step with
  // popClip().
  RectF clip = finiteRect(rect) ? rect : RectF{};
  if (!s.clips.empty()) clip = RectF::intersect(s.clips.back(), clip);
  s.clips.push_back(clip);
}

void UiPainter::popClip() {
  gl::PainterState& s = *state_;
  if (s.clips.empty()) {
    log::warning("UI painter: clip removed that was never set");
    return;
  }
  // Quads queued under this clip are drawn before it is removed.
  s.flush();
  s.clips.pop_back();
}

void UiPainter::end() {
  gl::PainterState& s = *state_;
  if (!s.begun) return;
  // The flush must precede the clearing below, as it still needs the clips and the textures kept
  // alive.
  s.flush();
  s.clips.clear();
  s.keepAlive.clear();
  s.begun = false;
  // Turns off the scissor test and blending that flush() left enabled, so they do not affect later
  // drawing.
  if (s.usable && s.device.use()) {
    s.gl().Disable(GL_SCISSOR_TEST);
    s.gl().Disable(GL_BLEND);
  }
}

}  // namespace platform::render
