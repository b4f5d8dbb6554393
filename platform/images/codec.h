// PNG and JPEG files to pictures and back: decode refuses broken, truncated or oversized files.
//
//   platform::images::DecodeResult r = platform::images::decode(bytes);   // sniffs PNG / JPEG
//   if (!r) platform::log::warning("image refused: " + r.error);
//   else use(*r);
//   platform::images::EncodeResult png = platform::images::encodePng(*r);
//
// Decoding never aborts the process and never throws for bad input: every failure is a result
// with a readable `error`. The declared size of a file is checked against DecodeLimits before
// any pixel memory is taken, so a hostile header cannot make the decoder allocate gigabytes.
// PNG decodes to RGBA32 when the file carries alpha (an alpha channel or a transparency chunk),
// else to RGB24; 16-bit channels are reduced to 8 bits, palettes and grey are expanded.
// JPEG always decodes to RGB24. Nothing here logs; callers say what the picture was for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/images/bitmap.h"
#include "platform/runtime/result.h"

namespace platform::images {

struct DecodeLimits {
  int maxSide = 16384;                          // pixels per side of the file
  size_t maxPixelBytes = size_t{256} << 20;     // decoded bytes (width * height * channels)
  // > 0: a picture whose longer side exceeds this is decoded reduced (by a whole factor, each
  // output pixel the mean of its source block) so that it fits; its rows stream through the
  // reduction, so only the reduced picture is held. Its source may then have up to
  // maxSourcePixels pixels. Interlaced PNGs are decoded whole and must fit maxPixelBytes as they are.
  int reduceToSide = 0;
  std::uint64_t maxSourcePixels = std::uint64_t{64} << 20;  // 8192 x 8192
};

// What a picture is for, and so what it may cost.
enum class PictureUse {
  thumbnail,  // a row's picture: reduced to 512 pixels per side, at most 1 MiB decoded
  content,    // a picture shown on a target or full screen: 2048 per side, at most 16 MiB
  texture,    // a texture of downloaded content: 4096 per side, at most 64 MiB
};
DecodeLimits limitsFor(PictureUse use);

// The size a picture of width x height decodes to under the limits (itself when no reduction
// applies), and the whole factor it is reduced by.
struct ReducedSize {
  int width = 0, height = 0, factor = 1;
};
ReducedSize reducedSize(long long width, long long height, const DecodeLimits& limits);

// The picture, or why there is none (result.h).
using DecodeResult = Result<Bitmap>;
// The file's bytes, or why there are none.
using EncodeResult = Result<std::vector<uint8_t>>;

enum class FileKind { png, jpeg, unknown };

// What the first bytes say the file is.
FileKind sniff(std::span<const uint8_t> bytes);

// PNG or JPEG by signature; anything else is refused as an unknown format.
DecodeResult decode(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

// Shared size check, also used by callers that build pictures from outside data.
// Empty text when width x height x channels is within the limits (after the reduction the
// limits allow, see DecodeLimits::reduceToSide).
std::string checkSize(long long width, long long height, int channels, const DecodeLimits& limits);

}  // namespace platform::images

// One file per format (decodePng, encodePng, decodeJpeg).
#include "platform/images/jpeg_codec.h"
#include "platform/images/png_codec.h"
