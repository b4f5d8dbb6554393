// Draws the 2D interface onto the active target: filled and textured rectangles and text, in
// target pixels with the origin at the top-left corner and y down. The UI model works out the
// rectangles; the painter only draws them, in the order given, over whatever is there.
//
//   platform::render::UiPainter painter(device);
//   painter.begin();
//   painter.fillRect({0, 0, 200, 50}, {0, 0, 0, 0.5f});
//   painter.drawImage({10, 10, 64, 64}, icon);                  // a sprite, tinted white
//   painter.pushClip({0, 100, 400, 300});                       // scroll view content
//   painter.drawText(*font, "Share", {10, 110, 180, 40}, style, {1, 1, 1, 1});
//   painter.popClip();
//   painter.end();                                              // everything is drawn by here
//
// Clips nest (each is cut by the one around it). Colours are straight (not premultiplied) RGBA
// in 0..1 and blend over the target. Text glyphs come from a glyph atlas that the painter keeps
// across frames; textures handed in are kept alive until end(). A painter belongs to one device
// and must not outlive it.
#pragma once

#include <memory>
#include <string_view>

#include <glm/glm.hpp>

#include "platform/render/rect.h"
#include "platform/render/texture.h"
#include "platform/text/font.h"
#include "platform/text/text_layout.h"

namespace platform::render {

class Device;
namespace gl {
struct PainterState;
}

class UiPainter {
 public:
  explicit UiPainter(Device& device);
  ~UiPainter();
  UiPainter(const UiPainter&) = delete;
  UiPainter& operator=(const UiPainter&) = delete;

  void begin();
  void fillRect(const RectF& rect, const glm::vec4& color);
  // uv: the part of the texture to show, normalised with (0, 0) at its top-left.
  void drawImage(const RectF& rect, const std::shared_ptr<Texture>& texture, const glm::vec4& tint = glm::vec4(1),
                 const RectF& uv = {0, 0, 1, 1});
  void drawText(const text::Font& font, std::string_view text, const RectF& box, const text::TextStyle& style,
                const glm::vec4& color);
  // A layout made earlier for a box whose top-left corner is `origin`.
  void drawTextLayout(const text::Font& font, const text::TextLayout& layout, int pixelSize, glm::vec2 origin,
                      const glm::vec4& color);
  void pushClip(const RectF& rect);
  void popClip();
  void end();

 private:
  Device& device_;
  std::unique_ptr<gl::PainterState> state_;
};

}  // namespace platform::render
