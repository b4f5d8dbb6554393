#include "platform/images/codec.h"

#include <cstring>

namespace platform::images {

FileKind sniff(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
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

std::string checkSize(long long width, long long height, int channels, const DecodeLimits& limits) {
  if (width <= 0 || height <= 0) {
    return "invalid picture size " + std::to_string(width) + "x" + std::to_string(height);
  }
  if (width > limits.maxSide || height > limits.maxSide) {
    return "picture too large: " + std::to_string(width) + "x" + std::to_string(height) +
           " (at most " + std::to_string(limits.maxSide) + " pixels per side)";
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
