// JPEG through libjpeg-turbo; the results and limits are those of codec.h.
#pragma once

#include "platform/images/codec.h"

namespace platform::images {

DecodeResult decodeJpeg(std::span<const uint8_t> bytes, const DecodeLimits& limits = {});

}  // namespace platform::images
