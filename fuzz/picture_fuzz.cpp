// PNG and JPEG files, decoded whole and reduced for each use.
#include "platform/images/codec.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::images;
  const std::span<const std::uint8_t> bytes(data, size);
  platform::images::DecodeLimits small;
  small.maxPixelBytes = std::size_t{16} << 20;
  (void)decode(bytes, small);
  (void)decode(bytes, limitsFor(PictureUse::thumbnail));
  return 0;
}
