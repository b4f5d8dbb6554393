// JPEG through libjpeg(-turbo). Its errors arrive through an error manager that jumps back;
// as with PNG, all jumping calls sit in one function and its results live in the caller.
#include <cstdio>  // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <algorithm>
#include <new>
#include <optional>

#include "platform/images/jpeg_codec.h"
#include "platform/images/row_reducer.h"

namespace platform::images {
namespace {

struct JpegErrors {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void onErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns when the data ends early and pads the picture with grey; a cut-off
// download must be refused instead. Other warnings (stray bytes before a marker, common in
// camera files) leave a usable picture and are dropped.
void onMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "file is truncated");
    std::longjmp(errors->jump, 1);
  }
  info->err->num_warnings++;
}

// Adobe writes CMYK inverted (0 = full ink); the stored values are what the RGB formula wants.
void cmykRowToRgb(const uint8_t* cmyk, uint8_t* rgb, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const int c = inverted ? cmyk[0] : 255 - cmyk[0];
    const int m = inverted ? cmyk[1] : 255 - cmyk[1];
    const int y = inverted ? cmyk[2] : 255 - cmyk[2];
    const int k = inverted ? cmyk[3] : 255 - cmyk[3];
    rgb[0] = static_cast<uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

// What a reduced decode needs; owned by the caller, because an error jumps over readJpeg's locals.
struct ReduceScratch {
  std::vector<uint8_t> row;
  std::optional<RowReducer> reducer;
};

bool readJpeg(jpeg_decompress_struct* info, JpegErrors* errors, std::span<const uint8_t> bytes,
              const DecodeLimits& limits, Bitmap* image, std::vector<uint8_t>* scratch, ReduceScratch* reduce,
              std::string* sizeError) {
  if (setjmp(errors->jump)) return false;

  jpeg_create_decompress(info);
  // Progressive files keep all coefficients in memory; without a backing store libjpeg
  // refuses to go beyond this budget instead of growing without bound.
  info->mem->max_memory_to_use =
      static_cast<long>(std::max<size_t>(limits.maxPixelBytes * 2, limits.reduceToSide > 0 ? size_t{64} << 20 : 0));
  jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);

  *sizeError = checkSize(info->image_width, info->image_height, 3, limits);
  if (!sizeError->empty()) return false;

  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // A picture to be reduced is first scaled down by the decoder itself (1/2, 1/4 or 1/8), which
  // skips most of the work; the rest of the factor is taken row by row.
  const ReducedSize reduced = reducedSize(info->image_width, info->image_height, limits);
  if (reduced.factor > 1) {
    info->scale_num = 1;
    info->scale_denom = reduced.factor >= 8 ? 8 : reduced.factor >= 4 ? 4 : reduced.factor >= 2 ? 2 : 1;
  }
  jpeg_start_decompress(info);
  if (info->output_components != (cmyk ? 4 : 3)) {
    std::snprintf(errors->message, sizeof errors->message, "unsupported JPEG colour layout");
    return false;
  }

  const int outWidth = static_cast<int>(info->output_width);
  const int outHeight = static_cast<int>(info->output_height);
  int rest = 1;
  if (reduced.factor > 1) {
    const int longer = std::max(outWidth, outHeight);
    rest = std::max(1, (longer + limits.reduceToSide - 1) / limits.reduceToSide);
  }
  if (rest > 1) {
    reduce->reducer.emplace(outWidth, outHeight, Bitmap::RGB24, rest, *image);
    reduce->row.resize(static_cast<size_t>(outWidth) * 3);
  } else {
    image->width = outWidth;
    image->height = outHeight;
    image->format = Bitmap::RGB24;
    image->pixels.resize(image->rowBytes() * static_cast<size_t>(outHeight));
  }
  const size_t rowBytes = static_cast<size_t>(outWidth) * 3;
  if (cmyk) scratch->resize(static_cast<size_t>(outWidth) * 4);
  while (info->output_scanline < info->output_height) {
    uint8_t* row = reduce->reducer ? reduce->row.data() : image->pixels.data() + rowBytes * info->output_scanline;
    JSAMPROW target = cmyk ? scratch->data() : row;
    if (jpeg_read_scanlines(info, &target, 1) != 1) {
      std::snprintf(errors->message, sizeof errors->message, "file is truncated");
      return false;
    }
    if (cmyk) cmykRowToRgb(scratch->data(), row, outWidth, info->saw_Adobe_marker);
    if (reduce->reducer) reduce->reducer->addRow(row);
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

DecodeResult decodeJpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.empty()) return {std::nullopt, "empty file"};
  if (sniff(bytes) != FileKind::jpeg) return {std::nullopt, "not a JPEG file (wrong signature)"};

  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onErrorExit;
  errors.manager.emit_message = onMessage;

  Bitmap image;
  std::vector<uint8_t> scratch;
  ReduceScratch reduce;
  std::string sizeError;
  bool ok = false;
  try {
    ok = readJpeg(&info, &errors, bytes, limits, &image, &scratch, &reduce, &sizeError);
  } catch (const std::bad_alloc&) {
    std::snprintf(errors.message, sizeof errors.message, "out of memory");
  }
  jpeg_destroy_decompress(&info);
  if (!ok) {
    if (!sizeError.empty()) return {std::nullopt, sizeError};
    return {std::nullopt, std::string("broken JPEG: ") + errors.message};
  }
  return {std::move(image), {}};
}

}  // namespace platform::images
