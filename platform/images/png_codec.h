// PNG through libpng; the results and limits are those of codec.h.
#pragma once

#include "platform/images/codec.h"

namespace platform::images {

DecodeResult decodePng(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});
// 8-bit PNG of the picture (RGBA or RGB as the picture has it), rows top to bottom.
EncodeResult encodePng(const Bitmap& image);

}  // namespace platform::images
