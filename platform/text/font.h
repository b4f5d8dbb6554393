// A TrueType/OpenType font at any pixel size: metrics, advances and grey glyph bitmaps.
//
//   std::string error;
//   std::shared_ptr<platform::text::Font> font =
//       platform::text::Font::load(platform::text::Font::defaultPath(assetFolder), &error);
//   if (!font) platform::log::error("font: " + error);
//   float w = font->advance(U'A', 24);
//   platform::text::GlyphBitmap g = font->rasterize(U'A', 24);
//
// Sizes are in pixels (the em size); sizes outside 1..kMaxPixelSize are clamped. Code points
// the font lacks use its missing-glyph shape. A font is used on the main thread only; it caches
// advances and kerning per size, so repeated layout of the same text costs no font work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::text {

constexpr int kMaxPixelSize = 512;

struct FontMetrics {
  float ascender = 0;    // baseline to the top of the tallest letters, positive
  float descender = 0;   // baseline to the bottom of descenders, negative
  float lineHeight = 0;  // baseline to baseline at line spacing 1
};

// One glyph as 8-bit coverage, rows top to bottom. `left` and `top` place the bitmap relative
// to the pen on the baseline: its top-left pixel is at (pen.x + left, baseline - top).
struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  float advance = 0;
  std::vector<uint8_t> pixels;
};

class Font {
 public:
  // The fonts that ship in the asset folder.
  static std::filesystem::path defaultPath(const std::filesystem::path& assetFolder);  // fonts/DejaVuSans.ttf
  static std::filesystem::path boldPath(const std::filesystem::path& assetFolder);     // fonts/DejaVuSans-Bold.ttf

  // Null with a reason in `error` when the file is missing, unreadable or not a font.
  static std::shared_ptr<Font> load(const std::filesystem::path& file, std::string* error);
  static std::shared_ptr<Font> fromBytes(std::vector<uint8_t> bytes, std::string* error);

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Unique for the life of the process; glyph caches key on it instead of the address.
  uint64_t id() const;
  std::string familyName() const;
  std::string styleName() const;

  FontMetrics metrics(int pixelSize) const;
  float advance(char32_t codepoint, int pixelSize) const;
  // Extra horizontal shift between two neighbours (usually 0 or negative).
  float kerning(char32_t left, char32_t right, int pixelSize) const;
  bool hasGlyph(char32_t codepoint) const;
  // The glyph's coverage; an empty bitmap (width 0) for blanks such as the space.
  GlyphBitmap rasterize(char32_t codepoint, int pixelSize) const;

 private:
  struct Impl;
  struct Key {
    explicit Key() = default;
  };

 public:
  Font(Key, std::unique_ptr<Impl> impl);  // through load / fromBytes only

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::text
