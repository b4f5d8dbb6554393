// PNG through libpng. libpng reports errors by longjmp: every call that may jump sits in one
// function whose results live in the caller's frame, so no C++ object is skipped or left
// half-written by a jump.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "platform/images/png_codec.h"
#include "platform/images/row_reducer.h"

namespace platform::images {
namespace {

// Ancillary chunks (profiles, compressed text) beyond this are refused: a small PNG must not
// be able to make the decoder inflate a bomb.
constexpr png_alloc_size_t kChunkMemoryMax = 8u << 20;
constexpr png_uint_32 kChunkCountMax = 1000;

struct PngState {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  std::vector<uint8_t>* output = nullptr;
  bool outOfMemory = false;
  char message[256] = {};
  char lastWarning[256] = {};
};

void onError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text ? text : "unknown PNG error");
  png_longjmp(png, 1);
}

// libpng warns about benign oddities (an unusual colour profile, a bad ancillary CRC) and the
// picture stays usable, so warnings are not printed; the last one is kept because libpng often
// explains a following error in a warning ("Image width is zero" before "Invalid IHDR data").
void onWarning(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->lastWarning, sizeof state->lastWarning, "%s", text ? text : "");
}

void onRead(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (count > state->size - state->offset) png_error(png, "file is truncated");
  std::memcpy(out, state->data + state->offset, count);
  state->offset += count;
}

void onWrite(png_structp png, png_bytep data, size_t count) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  try {
    state->output->insert(state->output->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    state->outOfMemory = true;
  }
  // Jumping out of a catch block would leak the exception object, so the error is raised here.
  if (state->outOfMemory) png_error(png, "out of memory while encoding");
}

void onFlush(png_structp) {}

// What a reduced decode needs beyond the picture; owned by the caller of readPng, because a
// libpng error jumps over readPng's own locals.
struct ReduceScratch {
  std::vector<uint8_t> row;
  Bitmap whole;
  std::optional<RowReducer> reducer;
};

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Returns false on a libpng error (message in the state) or a refused size (sizeError).
bool readPng(png_structp png, png_infop info, const DecodeLimits& limits, Bitmap* image,
             std::vector<png_bytep>* rows, ReduceScratch* scratch, std::string* sizeError) {
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_chunk_malloc_max(png, kChunkMemoryMax);
  png_set_chunk_cache_max(png, kChunkCountMax);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
  const bool hasTransparencyChunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparencyChunk;
  const int channels = alpha ? 4 : 3;

  // The size check comes before any transform is set up and before a single row is taken.
  *sizeError = checkSize(width, height, channels, limits);
  if (!sizeError->empty()) return false;

  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (hasTransparencyChunk) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8) {
    png_error(png, "unsupported PNG pixel layout");
  }
  const Bitmap::Format format = alpha ? Bitmap::RGBA32 : Bitmap::RGB24;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected PNG row size");
  const ReducedSize reduced = reducedSize(width, height, limits);

  if (reduced.factor > 1 && !interlaced) {
    // Row by row through the reduction: only one source row is ever held.
    scratch->row.resize(rowBytes);
    scratch->reducer.emplace(static_cast<int>(width), static_cast<int>(height), format, reduced.factor, *image);
    (void)passes;
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, scratch->row.data(), nullptr);
      scratch->reducer->addRow(scratch->row.data());
    }
    png_read_end(png, nullptr);
    return true;
  }
  if (reduced.factor > 1 && static_cast<unsigned long long>(rowBytes) * height > limits.maxPixelBytes) {
    // Interlaced rows arrive in passes over the whole picture, which must be held as it is.
    *sizeError = "interlaced picture too large to reduce: " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }

  Bitmap* target = reduced.factor > 1 ? &scratch->whole : image;
  target->width = static_cast<int>(width);
  target->height = static_cast<int>(height);
  target->format = format;
  target->pixels.resize(rowBytes * height);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = target->pixels.data() + rowBytes * y;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  if (reduced.factor > 1) {
    scratch->reducer.emplace(target->width, target->height, format, reduced.factor, *image);
    for (png_uint_32 y = 0; y < height; ++y) scratch->reducer->addRow((*rows)[y]);
  }
  return true;
}

bool writePng(png_structp png, png_infop info, const Bitmap& image, std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               image.format == Bitmap::RGBA32 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

DecodeResult decodePng(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.empty()) return {std::nullopt, "empty file"};
  if (sniff(bytes) != FileKind::png) return {std::nullopt, "not a PNG file (wrong signature)"};

  PngState state;
  state.data = bytes.data();
  state.size = bytes.size();
  ReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
  if (!structs.png) return {std::nullopt, "PNG decoder could not start"};
  structs.info = png_create_info_struct(structs.png);
  if (!structs.info) return {std::nullopt, "PNG decoder could not start"};
  png_set_read_fn(structs.png, &state, onRead);

  Bitmap image;
  std::vector<png_bytep> rows;
  ReduceScratch scratch;
  std::string sizeError;
  try {
    if (!readPng(structs.png, structs.info, limits, &image, &rows, &scratch, &sizeError)) {
      if (!sizeError.empty()) return {std::nullopt, sizeError};
      std::string error = std::string("broken PNG: ") + state.message;
      if (state.lastWarning[0] != 0) error += std::string(" (") + state.lastWarning + ")";
      return {std::nullopt, error};
    }
  } catch (const std::bad_alloc&) {
    return {std::nullopt, "out of memory while decoding PNG"};
  }
  return {std::move(image), {}};
}

EncodeResult encodePng(const Bitmap& image) {
  if (!image.valid()) {
    return {{}, "cannot encode a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " with " + std::to_string(image.pixels.size()) + " bytes"};
  }
  EncodeResult result;
  result.value.emplace();
  PngState state;
  state.output = &*result.value;
  WriteStructs structs;
  structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
  if (!structs.png) return {{}, "PNG encoder could not start"};
  structs.info = png_create_info_struct(structs.png);
  if (!structs.info) return {{}, "PNG encoder could not start"};
  png_set_write_fn(structs.png, &state, onWrite, onFlush);

  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  const size_t rowBytes = image.rowBytes();
  // libpng only reads through these pointers while encoding.
  auto* base = const_cast<uint8_t*>(image.pixels.data());
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = base + rowBytes * y;
  if (!writePng(structs.png, structs.info, image, &rows)) {
    result.value.reset();
    result.error = std::string("PNG encoding failed: ") + state.message;
  }
  return result;
}

}  // namespace platform::images
