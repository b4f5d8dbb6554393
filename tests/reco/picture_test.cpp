// Pictures from outside: sizes read from headers before any decoding, and hostile bytes.
#include <gtest/gtest.h>

#include "reco/picture.h"
#include "reco/views.h"

namespace {

// Width and height differ, so a reader that swapped the two would be caught.
TEST(Picture, SizeComesFromTheHeader) {
  reco::GrayPicture p{123, 45, std::vector<std::uint8_t>(123 * 45, 7)};
  auto png = reco::encodePng(p), jpeg = reco::encodeJpeg(p, 80);
  EXPECT_EQ(reco::pictureSize(png)->width, 123);
  EXPECT_EQ(reco::pictureSize(png)->height, 45);
  EXPECT_EQ(reco::pictureSize(jpeg)->width, 123);
  EXPECT_EQ(reco::pictureSize(jpeg)->height, 45);
  EXPECT_EQ(reco::decodeGray(jpeg).width, 123);
}

TEST(Picture, HostileBytesAreRefusedWithoutDecoding) {
  reco::GrayPicture p{64, 64, std::vector<std::uint8_t>(64 * 64, 7)};
  auto png = reco::encodePng(p);
  auto jpeg = reco::encodeJpeg(p, 80);
  // A header announcing 60000 x 60000: a decompression bomb is refused before it is inflated.
  auto bomb = png;
  // A PNG starts with 8 signature bytes, then the IHDR chunk's 4-byte length and 4-byte type, so
  // the big-endian width begins at byte 16 and the height at byte 20; 0xea60 is 60000.
  bomb[16] = 0, bomb[17] = 0, bomb[18] = 0xea, bomb[19] = 0x60;
  bomb[20] = 0, bomb[21] = 0, bomb[22] = 0xea, bomb[23] = 0x60;
  auto wideJpeg = jpeg;
  // The walk starts after the two-byte start marker and looks for the baseline frame header, ff
  // c0. After the marker come 2 length bytes, 1 precision byte and 2 height bytes, so the width is
  // at i + 7; 0x1388 is 5000.
  for (std::size_t i = 2; i + 9 < wideJpeg.size(); ++i) {
    if (wideJpeg[i] == 0xff && wideJpeg[i + 1] == 0xc0) {
      wideJpeg[i + 7] = 0x13, wideJpeg[i + 8] = 0x88;  // 5000 px wide
      break;
    }
  }
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "not a PNG or JPEG"},
      {"text", {'G', 'I', 'F', '8', '9', 'a'}, "not a PNG or JPEG"},
      {"png bomb", bomb, "larger than 4096"},
      {"jpeg too wide", wideJpeg, "larger than 4096"},
      {"png cut after the signature", std::vector<std::uint8_t>(png.begin(), png.begin() + 12), "header is broken"},
      {"png cut in the data", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2), "does not decode"},
      {"jpeg header only", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 4), "header is broken"},
  };
  // Returning normally is a failure, and an exception of another type leaves the loop and fails
  // the test.
  for (const auto& c : cases) {
    try {
      reco::decodeGray(c.bytes);
      ADD_FAILURE() << c.what << " decoded";
    } catch (const reco::BadPicture& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
