/*
 * Turns encoded PNG or JPEG bytes, or raw grey rows, into packed GrayPicture buffers. For encoded
 * input the leading bytes decide the format, the header gives the size, and only a size within
 * kMaxPictureSide reaches the OpenCV decoder; decodeGray reports each refusal as BadPicture. The
 * two raw-input functions wrap the caller's rows without copying them and return a picture with no
 * pixels when their input is unusable. No state is kept between calls.
 */
#include "reco/picture.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace reco {

PictureFormat sniffFormat(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 8 && std::equal(kPng, kPng + 8, data)) return PictureFormat::png;
  if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return PictureFormat::jpeg;
  return PictureFormat::other;
}

namespace {

// Each byte is widened before its shift, so a first byte of 0x80 or more cannot run into the sign
// bit of an int. Bytes 00 00 04 00 give 1024.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
int be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

// Walks the marker segments that follow the two-byte start marker until the first frame header.
// The loop condition keeps the marker and its length field inside the buffer, so a truncated file
// ends in nullopt.
std::optional<PictureSize> jpegSize(const std::vector<std::uint8_t>& b) {
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xff) return std::nullopt;
    std::uint8_t marker = b[i + 1];
    if (marker == 0xff) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone, with no length field after them; reading one would take the next
    // marker's bytes for a length.
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;  // image data before any frame header
    // The length counts its own two bytes but not the marker, so less than 2 is broken. A segment
    // at i = 2 with length 16 puts the next marker at 20.
    int length = be16(&b[i + 2]);
    if (length < 2) return std::nullopt;
    // c4, c8 and cc lie inside the frame header range but are not frame headers, so they are
    // stepped over like other segments.
    bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (i + 9 > b.size()) return std::nullopt;
      // After marker and length comes one byte of sample precision, then height at +5 and width at
      // +7: height first, the reverse of PNG.
      return PictureSize{be16(&b[i + 7]), be16(&b[i + 5])};
    }
    i += 2 + static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> pictureSize(const std::vector<std::uint8_t>& bytes) {
  switch (sniffFormat(bytes.data(), bytes.size())) {
    case PictureFormat::png: {
      // IHDR must be the first chunk: 8 signature bytes, 4 of chunk length, the type at 12, width
      // at 16 and height at 20, hence the 24 bytes.
      if (bytes.size() < 24 || std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") return std::nullopt;
      std::uint32_t w = be32(&bytes[16]), h = be32(&bytes[20]);
      // A side that does not fit an int would turn negative in the cast; the clamp makes
      // decodeGray refuse it as too large instead of empty.
      if (w > 0x7fffffff || h > 0x7fffffff) return PictureSize{0x7fffffff, 0x7fffffff};
      return PictureSize{static_cast<int>(w), static_cast<int>(h)};
    }
    case PictureFormat::jpeg: return jpegSize(bytes);
    case PictureFormat::other: return std::nullopt;
  }
  return std::nullopt;
}

GrayPicture decodeGray(const std::vector<std::uint8_t>& bytes) {
  if (sniffFormat(bytes.data(), bytes.size()) == PictureFormat::other) throw BadPicture("not a PNG or JPEG picture");
  auto size = pictureSize(bytes);
  if (!size) throw BadPicture("the picture header is broken");
  if (size->width <= 0 || size->height <= 0) throw BadPicture("the picture is empty");
  if (size->width > kMaxPictureSide || size->height > kMaxPictureSide) {
    throw BadPicture("the picture is larger than " + std::to_string(kMaxPictureSide) + " pixels a side");
  }
  cv::Mat gray;
  try {
    // Only a header over the caller's bytes; the const_cast is there because cv::Mat takes a
    // non-const pointer.
    cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
    gray = cv::imdecode(raw, cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    gray.release();
  }
  if (gray.empty()) throw BadPicture("the picture does not decode");
  // The decoder may have read other dimensions than the header announced (a second frame
  // header); the limit holds for what was decoded too.
  if (gray.cols > kMaxPictureSide || gray.rows > kMaxPictureSide) throw BadPicture("the picture is too large");
  GrayPicture out;
  out.width = gray.cols;
  out.height = gray.rows;
  out.pixels.resize(static_cast<std::size_t>(gray.cols) * gray.rows);
  // Copied row by row because a cv::Mat may pad its rows, while GrayPicture is packed.
  for (int y = 0; y < gray.rows; ++y) std::copy_n(gray.ptr<std::uint8_t>(y), gray.cols, &out.pixels[y * gray.cols]);
  return out;
}

GrayPicture shrinkGray(const std::uint8_t* gray, int width, int height, int stride, int maxSide) {
  GrayPicture out;
  if (width <= 0 || height <= 0 || !gray) return out;
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray), static_cast<std::size_t>(stride));
  // Capped at 1 so that nothing is enlarged. 1000 x 500 with maxSide 480 gives 0.48 and 480 x 240;
  // a very thin picture keeps at least one pixel on its short side.
  double factor = std::min(1.0, static_cast<double>(maxSide) / std::max(width, height));
  out.width = std::max(1, static_cast<int>(std::lround(width * factor)));
  out.height = std::max(1, static_cast<int>(std::lround(height * factor)));
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  // dst already has the size and type that copyTo and resize ask for, so they write straight into
  // out.pixels rather than allocating a buffer of their own.
  cv::Mat dst(out.height, out.width, CV_8UC1, out.pixels.data());
  if (out.width == width && out.height == height) in.copyTo(dst);
  else cv::resize(in, dst, dst.size(), 0, 0, cv::INTER_AREA);
  return out;
}

GrayPicture rectifyGray(const std::uint8_t* gray, int width, int height, int stride,
                        const std::array<Corner, 4>& corners, int outWidth, int outHeight) {
  GrayPicture out;
  if (width <= 0 || height <= 0 || !gray || outWidth <= 0 || outHeight <= 0) return out;
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(gray), static_cast<std::size_t>(stride));
  std::vector<cv::Point2f> from, to;
  for (const Corner& c : corners) from.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
  // The output's (W,0) lies where the target's does: on the same convention of pixel centres.
  float w = static_cast<float>(outWidth), h = static_cast<float>(outHeight);
  // Same order as `corners`; a different order would mirror or twist the result.
  to = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  cv::Mat homography = cv::getPerspectiveTransform(from, to);
  // Corners that give no finite transform end here, before the size is set, so the caller gets a 0
  // x 0 picture.
  if (homography.empty() || !cv::checkRange(homography)) return out;
  out.width = outWidth;
  out.height = outHeight;
  out.pixels.assign(static_cast<std::size_t>(outWidth) * outHeight, 0);
  cv::Mat dst(outHeight, outWidth, CV_8UC1, out.pixels.data());
  // Output pixels that map outside the input repeat its nearest edge pixel.
  cv::warpPerspective(in, dst, homography, dst.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

}  // namespace reco
