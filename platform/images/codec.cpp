/*
 * Picks a decoder by a file's first bytes and sets the size rules for decoding. limitsFor() gives
 * each use a longest side and a memory budget, reducedSize() works out the whole-number reduction
 * that meets the side, and checkSize() refuses pictures whose source or reduced size goes beyond
 * the limits.
 */
#include "platform/images/codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::images {

FileKind sniff(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length is tested before the bytes are read, so a file shorter than a signature is simply
  // unknown.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return FileKind::png;
  if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return FileKind::jpeg;
  return FileKind::unknown;
}

DecodeResult decode(std::span<const uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.empty()) return {std::nullopt, "empty file"};
  switch (sniff(bytes)) {
    case FileKind::png: return decodePng(bytes, limits);
    case FileKind::jpeg: return decodeJpeg(bytes, limits);
    case FileKind::unknown: break;
  }
  return {std::nullopt, "unknown image format (neither PNG nor JPEG signature)"};
}

DecodeLimits limitsFor(PictureUse use) {
  DecodeLimits limits;
  // Each budget is exactly a square picture of the reduced side at 4 bytes per pixel: 512 * 512 *
  // 4 is 1 MiB, 2048 gives 16 MiB and 4096 gives 64 MiB. Raising a side without its budget would
  // make checkSize() refuse large square pictures. Limits not set here keep their defaults.
  switch (use) {
    case PictureUse::thumbnail:
      limits.reduceToSide = 512;
      limits.maxPixelBytes = size_t{1} << 20;
      break;
    case PictureUse::content:
      limits.reduceToSide = 2048;
      limits.maxPixelBytes = size_t{16} << 20;
      break;
    case PictureUse::texture:
      limits.reduceToSide = 4096;
      limits.maxPixelBytes = size_t{64} << 20;
      break;
  }
  return limits;
}

ReducedSize reducedSize(long long width, long long height, const DecodeLimits& limits) {
  // The answer when nothing is reduced: the given size, clamped to what an int holds, with factor
  // 1.
  ReducedSize size{static_cast<int>(std::clamp<long long>(width, 0, INT32_MAX)),
                   static_cast<int>(std::clamp<long long>(height, 0, INT32_MAX)), 1};
  const long long longer = std::max(width, height);
  if (limits.reduceToSide <= 0 || longer <= limits.reduceToSide || width <= 0 || height <= 0) return size;
  // Rounded up, so that the longer side ends at or below the limit. For 5000x3000 and a limit of
  // 2048 the factor is 7047 / 2048 = 3, and the result is 1667x1000.
  const long long factor = (longer + limits.reduceToSide - 1) / limits.reduceToSide;
  size.factor = static_cast<int>(std::min<long long>(factor, INT32_MAX));
  // Rounding up also keeps a thin picture from vanishing: a side of 1 stays 1 at any factor.
  size.width = static_cast<int>((width + factor - 1) / factor);
  size.height = static_cast<int>((height + factor - 1) / factor);
  return size;
}

// Returns an empty string when the picture is acceptable, otherwise the reason for refusing it.
std::string checkSize(long long width, long long height, int channels, const DecodeLimits& limits) {
  if (width <= 0 || height <= 0) {
    return "invalid picture size " + std::to_string(width) + "x" + std::to_string(height);
  }
  // Applies to the source size, even where reduction would bring the picture below this side.
  if (width > limits.maxSide || height > limits.maxSide) {
    return "picture too large: " + std::to_string(width) + "x" + std::to_string(height) +
           " (at most " + std::to_string(limits.maxSide) + " pixels per side)";
  }
  const ReducedSize reduced = reducedSize(width, height, limits);
  // The byte test below sees only the reduced size, so a source that will be reduced needs a bound
  // of its own. Without reduction the byte budget already limits the source.
  if (reduced.factor > 1) {
    const unsigned long long pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    if (pixels > limits.maxSourcePixels) {
      return "picture too large: " + std::to_string(width) + "x" + std::to_string(height) + " (at most " +
             std::to_string(limits.maxSourcePixels >> 20) + " Mpx)";
    }
    // From here on the reduced size counts, also in the message about memory.
    width = reduced.width;
    height = reduced.height;
  }
  // Both factors are at most maxSide (an int), so the product fits comfortably in 64 bits.
  const unsigned long long bytes = static_cast<unsigned long long>(width) *
                                   static_cast<unsigned long long>(height) *
                                   static_cast<unsigned long long>(channels);
  if (bytes > limits.maxPixelBytes) {
    return "picture too large: " + std::to_string(width) + "x" + std::to_string(height) + " needs " +
           std::to_string(bytes >> 20) + " MiB (at most " + std::to_string(limits.maxPixelBytes >> 20) +
           " MiB)";
  }
  return {};
}

}  // namespace platform::images
