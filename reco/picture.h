// Query and target pictures: size check before decoding, decoding into grey levels.
//
//   auto size = reco::pictureSize(bytes);            // from the PNG/JPEG header, nothing decoded
//   if (!size || size->width > 4096) refuse();
//   reco::GrayPicture pic = reco::decodeGray(bytes);  // throws reco::BadPicture
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace reco {

// A picture that is not PNG/JPEG, does not decode, or is larger than the limits allow.
struct BadPicture : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class PictureFormat { png, jpeg, other };
PictureFormat sniffFormat(const std::uint8_t* data, std::size_t size);

struct PictureSize {
  int width = 0;
  int height = 0;
};
// The size the header announces; none when the header is missing or truncated.
std::optional<PictureSize> pictureSize(const std::vector<std::uint8_t>& bytes);

constexpr int kMaxPictureSide = 4096;

// 8-bit grey levels, rows packed.
struct GrayPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};
// Checks the announced size against kMaxPictureSide before decoding, so that a small file that
// announces a huge picture never allocates it.
GrayPicture decodeGray(const std::vector<std::uint8_t>& bytes);

// A grey picture made smaller so that neither side exceeds maxSide (each pixel the mean of the
// pixels it covers); a copy when it is small enough already.
GrayPicture shrinkGray(const std::uint8_t* gray, int width, int height, int stride, int maxSide);

// The quadrilateral `corners` ((0,0),(W,0),(W,H),(0,H) of a flat print, in the picture's pixels,
// origin at the centre of the top-left pixel) seen face on as a width x height picture.
struct Corner {
  double x = 0;
  double y = 0;
};
GrayPicture rectifyGray(const std::uint8_t* gray, int width, int height, int stride,
                        const std::array<Corner, 4>& corners, int outWidth, int outHeight);

}  // namespace reco
