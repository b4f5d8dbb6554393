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
  int maxSide = 16384;                          // pixels per side
  size_t maxPixelBytes = size_t{256} << 20;     // decoded bytes (width * height * channels)
};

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
// Empty text when width x height x channels is within the limits.
std::string checkSize(long long width, long long height, int channels, const DecodeLimits& limits);

}  // namespace platform::images

// One file per format (decodePng, encodePng, decodeJpeg).
#include "platform/images/jpeg_codec.h"
#include "platform/images/png_codec.h"
