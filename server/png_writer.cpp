/*
 * Builds a complete PNG in memory from packed RGB rows. encodePng checks the size, puts a filter
 * byte in front of each row, compresses all rows as one zlib stream, then appends signature,
 * header, data and end chunk in the order the format requires. The helpers append to the caller's
 * vector, so the order of calls is the order of bytes.
 */
#include "server/png_writer.h"

#include <zlib.h>

#include <stdexcept>
#include <string_view>

namespace server {
namespace {

// The shifts 24, 16, 8, 0 put the highest byte first whatever the host's byte order: 640 (0x280)
// becomes 00 00 02 80.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  putBigEndian(out, static_cast<std::uint32_t>(data.size()));
  // Kept as an index, not a pointer, because the inserts below may move the buffer.
  std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the chunk type and its data, not the length.
  uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  putBigEndian(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  // The sign test comes first, since a negative int cast to size_t would turn into a huge number.
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    throw std::invalid_argument("encodePng: pixel data does not match the picture size");
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> raw;
  // One extra byte per row for the filter type: a 2 x 2 picture takes (6 + 1) * 2 = 14 bytes.
  raw.reserve((stride + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type "none" for every row
    auto row = rgb.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }
  // compressBound is the worst case, so the buffer cannot be too small. compress2 then overwrites
  // packedSize with the length really used, which the resize below cuts to.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  int rc = compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) {
    throw std::runtime_error("encodePng: compression failed");
  }
  packed.resize(packedSize);

  std::vector<std::uint8_t> header;
  putBigEndian(header, static_cast<std::uint32_t>(width));
  putBigEndian(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter method 0, not interlaced

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", {});
  return png;
}

}  // namespace server
