/*
 * Wraps a FreeType face so that text code can ask for measurements and glyph images at any pixel
 * size. load reads a file into a byte buffer, and fromBytes checks that buffer step by step before
 * a Font exists. One face serves all sizes, so a call that needs sized data from FreeType first
 * switches the face to the clamped size; const methods therefore change shared state. Advances,
 * kerning and glyph indices are remembered on first use and kept as long as the font.
 */
#include "platform/text/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <unordered_map>

namespace platform::text {
namespace {

std::atomic<uint64_t> gNextFontId{1};

// Packs a size and up to two code points into one cache key. Unicode needs 21 bits per code point,
// so b fills bits 0-20, a bits 21-41 and the size starts at bit 42; for valid code points the
// fields cannot overlap.
uint64_t key(int size, char32_t a, char32_t b = 0) {
  return (static_cast<uint64_t>(size) << 42) ^ (static_cast<uint64_t>(a) << 21) ^ static_cast<uint64_t>(b);
}

int clampSize(int size) { return std::clamp(size, 1, kMaxPixelSize); }

}  // namespace

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<uint8_t> bytes;  // FreeType reads from this buffer for the life of the face
  uint64_t id = 0;
  // Zero matches no clamped size, so the first useSize call sets the face.
  mutable int currentSize = 0;
  mutable std::unordered_map<uint64_t, float> advances;
  mutable std::unordered_map<uint64_t, float> kernings;
  mutable std::unordered_map<char32_t, FT_UInt> glyphIndices;

  ~Impl() {
    // The face goes before the library that owns it. The byte buffer is a member, so it is freed
    // only after this body and outlives the face.
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Expects a size already clamped to 1..kMaxPixelSize. Must run before sized metrics, glyphs or
  // kerning are read, as another call may have left the face at a different size.
  void useSize(int size) const {
    if (currentSize == size) return;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    currentSize = size;
  }

  // Indices do not depend on the size, so the code point alone is the key. Index 0, the missing
  // glyph, is cached too.
  FT_UInt glyphIndex(char32_t cp) const {
    auto it = glyphIndices.find(cp);
    if (it != glyphIndices.end()) return it->second;
    const FT_UInt index = FT_Get_Char_Index(face, cp);
    glyphIndices.emplace(cp, index);
    return index;
  }
};

Font::Font(Key, std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Font::~Font() = default;

std::filesystem::path Font::defaultPath(const std::filesystem::path& assetFolder) {
  return assetFolder / "fonts" / "DejaVuSans.ttf";
}

std::filesystem::path Font::boldPath(const std::filesystem::path& assetFolder) {
  return assetFolder / "fonts" / "DejaVuSans-Bold.ttf";
}

std::shared_ptr<Font> Font::load(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open font file " + file.string();
    return nullptr;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  auto font = fromBytes(std::move(bytes), &reason);
  // Adds the path to the reason, as in "font file is empty (a.ttf)".
  if (!font && error) *error = reason + " (" + file.string() + ")";
  return font;
}

std::shared_ptr<Font> Font::fromBytes(std::vector<uint8_t> bytes, std::string* error) {
  auto fail = [&](std::string text) -> std::shared_ptr<Font> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (bytes.empty()) return fail("font file is empty");
  auto impl = std::make_unique<Impl>();
  // The buffer moves to its final owner before the face is opened, since FreeType keeps pointing
  // into it.
  impl->bytes = std::move(bytes);
  if (FT_Error e = FT_Init_FreeType(&impl->library)) {
    // Nulled so that ~Impl, which runs on this return, skips a library that never started.
    impl->library = nullptr;
    return fail("font engine could not start (FreeType error " + std::to_string(e) + ")");
  }
  if (FT_Error e = FT_New_Memory_Face(impl->library, impl->bytes.data(), static_cast<FT_Long>(impl->bytes.size()), 0,
                                      &impl->face)) {
    impl->face = nullptr;
    return fail("not a usable font file (FreeType error " + std::to_string(e) + ")");
  }
  // Bitmap-only fonts are refused because they offer only fixed sizes.
  if (!FT_IS_SCALABLE(impl->face)) return fail("font has no scalable outlines");
  if (FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE) != 0) return fail("font has no Unicode character map");
  impl->id = gNextFontId++;
  return std::make_shared<Font>(Key{}, std::move(impl));
}

uint64_t Font::id() const { return impl_->id; }

// FreeType leaves the name null when the font has none, and a std::string cannot be built from
// null.
std::string Font::familyName() const { return impl_->face->family_name ? impl_->face->family_name : ""; }
std::string Font::styleName() const { return impl_->face->style_name ? impl_->face->style_name : ""; }

FontMetrics Font::metrics(int pixelSize) const {
  impl_->useSize(clampSize(pixelSize));
  const FT_Size_Metrics& m = impl_->face->size->metrics;
  // FreeType gives these in 1/64 pixel: 1216 becomes 19.0.
  return {static_cast<float>(m.ascender) / 64.0f, static_cast<float>(m.descender) / 64.0f,
          static_cast<float>(m.height) / 64.0f};
}

float Font::advance(char32_t codepoint, int pixelSize) const {
  const int size = clampSize(pixelSize);
  const uint64_t k = key(size, codepoint);
  auto it = impl_->advances.find(k);
  if (it != impl_->advances.end()) return it->second;
  impl_->useSize(size);
  // If the glyph fails to load, the 0 is cached like any other result and the load is not tried
  // again.
  float advance = 0;
  if (FT_Load_Glyph(impl_->face, impl_->glyphIndex(codepoint), FT_LOAD_DEFAULT) == 0) {
    advance = static_cast<float>(impl_->face->glyph->advance.x) / 64.0f;
  }
  impl_->advances.emplace(k, advance);
  return advance;
}

float Font::kerning(char32_t left, char32_t right, int pixelSize) const {
  // Fonts without kerning data leave here before any cache or size work.
  if (!FT_HAS_KERNING(impl_->face)) return 0;
  const int size = clampSize(pixelSize);
  const uint64_t k = key(size, left, right);
  auto it = impl_->kernings.find(k);
  if (it != impl_->kernings.end()) return it->second;
  impl_->useSize(size);
  FT_Vector delta{0, 0};
  float value = 0;
  if (FT_Get_Kerning(impl_->face, impl_->glyphIndex(left), impl_->glyphIndex(right), FT_KERNING_DEFAULT, &delta) == 0) {
    value = static_cast<float>(delta.x) / 64.0f;
  }
  impl_->kernings.emplace(k, value);
  return value;
}

bool Font::hasGlyph(char32_t codepoint) const { return impl_->glyphIndex(codepoint) != 0; }

GlyphBitmap Font::rasterize(char32_t codepoint, int pixelSize) const {
  const int size = clampSize(pixelSize);
  impl_->useSize(size);
  GlyphBitmap out;
  if (FT_Load_Glyph(impl_->face, impl_->glyphIndex(codepoint), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
    return out;
  }
  // The slot belongs to the face and is overwritten by the next glyph load, hence the copy of the
  // pixels below.
  const FT_GlyphSlot slot = impl_->face->glyph;
  out.advance = static_cast<float>(slot->advance.x) / 64.0f;
  const FT_Bitmap& bitmap = slot->bitmap;
  // The advance is already set, so a blank still moves the pen although it has no pixels.
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return out;
  out.width = static_cast<int>(bitmap.width);
  out.height = static_cast<int>(bitmap.rows);
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  const int pitch = bitmap.pitch;
  for (int y = 0; y < out.height; ++y) {
    // A negative pitch means FreeType stored the rows bottom-up.
    const unsigned char* row = pitch >= 0 ? bitmap.buffer + static_cast<ptrdiff_t>(y) * pitch
                                          : bitmap.buffer + static_cast<ptrdiff_t>(out.height - 1 - y) * -pitch;
    // Copies only the width, not the pitch, so row padding is dropped and the output is tightly
    // packed.
    std::memcpy(&out.pixels[static_cast<size_t>(y) * static_cast<size_t>(out.width)], row,
                static_cast<size_t>(out.width));
  }
  return out;
}

}  // namespace platform::text
