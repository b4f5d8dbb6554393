// The video looks: opaque, alpha cut-off and colour key, on a picture whose left half and right
// half differ, drawn over a blue background. Every case runs twice: with the picture as RGBA
// pixels, and as a decoder's YUV planes (with an alpha plane) that the look converts itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "render_fixture.h"

namespace platform::render {
namespace {

using namespace testing;

// An RGB colour as a video stream stores it: BT.601 at video levels, rounded to 8 bits.
std::array<uint8_t, 3> toYuv(Rgba8 c) {
  const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = (b - y) / 1.772, cr = (r - y) / 1.402;
  auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return {byte(16 + 219 * y), byte(128 + 224 * cb), byte(128 + 224 * cr)};
}

// The planes of a picture with full-size chroma, rows padded as a decoder pads them.
struct Planes {
  static constexpr int kStride = 16;
  std::vector<uint8_t> bytes[4];
  Planes(int w, int h, const std::vector<Rgba8>& pixels) {
    for (auto& b : bytes) b.assign(static_cast<size_t>(kStride) * h, 0xEE);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgba8 c = pixels[static_cast<size_t>(y * w + x)];
        const auto yuv = toYuv(c);
        for (int i = 0; i < 3; ++i) bytes[i][static_cast<size_t>(y * kStride + x)] = yuv[static_cast<size_t>(i)];
        bytes[3][static_cast<size_t>(y * kStride + x)] = c[3];
      }
    }
  }
};

// The colour a shader sees after the round trip through the stored planes (0..1, not rounded).
glm::vec3 throughYuv(Rgba8 c) {
  const auto yuv = toYuv(c);
  const double y = (yuv[0] - 16) / 219.0, cb = (yuv[1] - 128) / 224.0, cr = (yuv[2] - 128) / 224.0;
  auto unit = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); };
  return {unit(y + 1.402 * cr), unit(y - 0.344136 * cb - 0.714136 * cr), unit(y + 1.772 * cb)};
}

std::shared_ptr<PlanarTexture> planarTexture(int w, int h, const std::vector<Rgba8>& pixels) {
  const Planes planes(w, h, pixels);
  PlanarTexture::Plane views[4];
  for (int i = 0; i < 4; ++i) views[i] = {planes.bytes[i].data(), Planes::kStride, w, h};
  auto texture = std::make_shared<PlanarTexture>();
  texture->setFilterMode(FilterMode::point);
  EXPECT_TRUE(texture->upload(views, {}));
  return texture;  // the planes are on the device: their memory may go
}

class LooksTest : public DeviceTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Draws a two-pixel picture (left, right) over the whole target and returns the centres of the
  // two halves.
  std::pair<Rgba8, Rgba8> show(Material look, Rgba8 left, Rgba8 right) {
    if (GetParam()) {
      look.setMainTexture(planarTexture(2, 1, {left, right}));
    } else {
      look.setMainTexture(texture(2, 1, {left, right}));
    }
    renderer().render(flatCamera(), {{&quad_, nullptr, &look, place(0, 0), 0}});
    EXPECT_EQ(renderer().lastStats().drawn, 1);
    const Bitmap shot = device().readScreen();
    return {shot.pixel(16, 32), shot.pixel(48, 32)};
  }
};

TEST_P(LooksTest, OpaqueVideoIgnoresAlpha) {
  auto [left, right] = show(Material("video_opaque"), {255, 0, 0, 0}, {0, 255, 0, 128});
  EXPECT_TRUE(closeTo(left, kRed));
  EXPECT_TRUE(closeTo(right, kGreen));
}

TEST_P(LooksTest, CutOffDropsPixelsBelowTheThreshold) {
  // Left alpha 0.2, right alpha 0.8; kept pixels are drawn solid.
  const Rgba8 faint{255, 0, 0, 51}, strong{0, 255, 0, 204};
  struct Case {
    float cutoff;
    Rgba8 left, right;
  };
  for (const Case& c : {Case{0.5f, kBlue, kGreen}, Case{0.1f, kRed, kGreen}, Case{0.9f, kBlue, kBlue},
                        Case{-1.0f, kRed, kGreen}}) {
    SCOPED_TRACE(c.cutoff);
    Material look("video_cutoff");
    look.setFloat("_Cutoff", c.cutoff);
    auto [left, right] = show(look, faint, strong);
    EXPECT_TRUE(closeTo(left, c.left));
    EXPECT_TRUE(closeTo(right, c.right));
  }
  // Without a value the shader's 0.5 applies.
  auto [left, right] = show(Material("video_cutoff"), faint, strong);
  EXPECT_TRUE(closeTo(left, kBlue));
  EXPECT_TRUE(closeTo(right, kGreen));
}

// The key as the shader computes it, to predict the soft edge.
float keyAlpha(glm::vec3 rgb, glm::vec3 key, float thresh, float slope) {
  auto chroma = [](glm::vec3 c) {
    return glm::vec2(-0.168736f * c.r - 0.331264f * c.g + 0.5f * c.b, 0.5f * c.r - 0.418688f * c.g - 0.081312f * c.b);
  };
  const float d = 4 * glm::distance(chroma(rgb), chroma(key));
  const float t = std::clamp((d - thresh) / slope, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}
float keyAlpha(Rgba8 pixel, glm::vec3 key, float thresh, float slope) {
  return keyAlpha(glm::vec3(pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f), key, thresh, slope);
}

TEST_P(LooksTest, ColourKeyMakesTheKeyTransparentAndKeepsOtherColours) {
  struct Case {
    const char* name;
    glm::vec4 key;
    Rgba8 left, right;          // picture
    Rgba8 seenLeft, seenRight;  // over blue
  };
  const std::vector<Case> cases = {
      {"green screen, red subject", {0, 1, 0, 1}, kGreen, kRed, kBlue, kRed},
      {"darker, noisier green is still keyed", {0, 1, 0, 1}, {30, 200, 40, 255}, {230, 190, 160, 255}, kBlue,
       {230, 190, 160, 255}},
      {"white and black subjects stay", {0, 1, 0, 1}, kWhite, kBlack, kWhite, kBlack},
      {"blue screen", {0, 0, 1, 1}, {20, 30, 240, 255}, kGreen, kBlue, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Material look("video_chromakey");
    look.setColor("_keyingColor", c.key);
    look.setFloat("_thresh", 0.8f);
    look.setFloat("_slope", 0.2f);
    auto [left, right] = show(look, c.left, c.right);
    EXPECT_TRUE(closeTo(left, c.seenLeft, 3));
    EXPECT_TRUE(closeTo(right, c.seenRight, 3));
  }
}

TEST_P(LooksTest, ColourKeyEdgeIsSoftAndFollowsThreshAndSlope) {
  // Green washed towards white: chroma shrinks linearly, so this sits inside the soft edge.
  const Rgba8 halfway{107, 255, 107, 255};
  const glm::vec3 green(0, 1, 0);
  // From planes, both colours come as 8-bit YUV stores them; the key is picked from the video.
  const glm::vec3 shownHalfway = GetParam() ? throughYuv(halfway) : glm::vec3(107, 255, 107) / 255.0f;
  const glm::vec3 key = GetParam() ? throughYuv(kGreen) : green;
  struct Case {
    float thresh, slope;
  };
  for (const Case& c : {Case{0.8f, 0.2f}, Case{0.7f, 0.5f}, Case{0.0f, 0.0f}, Case{2.0f, 0.5f}}) {
    SCOPED_TRACE(std::to_string(c.thresh) + " / " + std::to_string(c.slope));
    Material look("video_chromakey");
    look.setColor("_keyingColor", glm::vec4(key, 1));
    look.setFloat("_thresh", c.thresh);
    look.setFloat("_slope", c.slope);
    auto [left, right] = show(look, halfway, kGreen);
    const float a = keyAlpha(shownHalfway, key, c.thresh, std::max(c.slope, 1e-4f));
    const glm::vec3 seen = shownHalfway * a * 255.0f + glm::vec3(0, 0, 255) * (1 - a);
    const Rgba8 expected{static_cast<uint8_t>(std::lround(seen.r)), static_cast<uint8_t>(std::lround(seen.g)),
                         static_cast<uint8_t>(std::lround(seen.b)), 255};
    EXPECT_TRUE(closeTo(left, expected, 4));
    EXPECT_TRUE(closeTo(right, kBlue, 3)) << "the key itself is always transparent";
  }
  // At the default settings the washed green is half transparent, not all or nothing.
  EXPECT_GT(keyAlpha(halfway, green, 0.8f, 0.2f), 0.3f);
  EXPECT_LT(keyAlpha(halfway, green, 0.8f, 0.2f), 0.7f);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LooksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "YuvPlanes" : "Rgba"; });

// Chroma at a quarter of the pixels (the usual 4:2:0), video levels, BT.601 or BT.709, and full
// range: each colour comes out as the stream meant it.
TEST_F(DeviceTest, PlanarPicturesConvertWithTheStreamsColours) {
  struct Case {
    const char* name;
    PlanarTexture::Colours colours;
    std::array<uint8_t, 3> left, right;  // Y, Cb, Cr of each half
    Rgba8 seenLeft, seenRight;
  };
  const std::vector<Case> cases = {
      {"BT.601 video levels", {}, {81, 90, 240}, {41, 240, 110}, kRed, kBlue},
      {"BT.709 video levels", {.bt709 = true}, {63, 102, 240}, {32, 240, 118}, kRed, kBlue},
      {"full range", {.fullRange = true}, {255, 128, 128}, {0, 128, 128}, kWhite, kBlack},
      {"video levels: 16 is black, 235 white", {}, {235, 128, 128}, {16, 128, 128}, kWhite, kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 8x4 luma, 4x2 chroma: the left half's chroma is columns 0-1, the right half's 2-3.
    std::vector<uint8_t> y(8 * 4), cb(4 * 2), cr(4 * 2);
    for (int row = 0; row < 4; ++row) {
      for (int x = 0; x < 8; ++x) y[static_cast<size_t>(row * 8 + x)] = x < 4 ? c.left[0] : c.right[0];
    }
    for (int row = 0; row < 2; ++row) {
      for (int x = 0; x < 4; ++x) {
        cb[static_cast<size_t>(row * 4 + x)] = x < 2 ? c.left[1] : c.right[1];
        cr[static_cast<size_t>(row * 4 + x)] = x < 2 ? c.left[2] : c.right[2];
      }
    }
    const PlanarTexture::Plane planes[3] = {{y.data(), 8, 8, 4}, {cb.data(), 4, 4, 2}, {cr.data(), 4, 4, 2}};
    auto picture = std::make_shared<PlanarTexture>();
    ASSERT_TRUE(picture->upload(planes, c.colours));
    EXPECT_EQ(picture->width(), 8);
    EXPECT_EQ(picture->planeCount(), 3);
    Material look("video_opaque");
    look.setMainTexture(picture);
    renderer().render(flatCamera(), {{&quad_, nullptr, &look, place(0, 0), 0}});
    const Bitmap shot = device().readScreen();
    EXPECT_TRUE(closeTo(shot.pixel(8, 32), c.seenLeft, 3));
    EXPECT_TRUE(closeTo(shot.pixel(56, 32), c.seenRight, 3));
  }
}

TEST_F(DeviceTest, PlanesThatDoNotFitThePictureAreRefused) {
  std::vector<uint8_t> bytes(64, 128);
  auto picture = std::make_shared<PlanarTexture>();
  using P = PlanarTexture::Plane;
  const P good{bytes.data(), 8, 8, 8}, half{bytes.data(), 4, 4, 4};
  struct Case {
    const char* name;
    std::vector<P> planes;
  };
  const std::vector<Case> cases = {
      {"two planes", {good, half}},
      {"no data", {good, {nullptr, 4, 4, 4}, half}},
      {"stride shorter than a row", {good, {bytes.data(), 2, 4, 4}, half}},
      {"chroma larger than luma", {half, good, good}},
      {"alpha of another size", {good, half, half, half}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(picture->upload(c.planes, {}));
  }
  EXPECT_EQ(picture->planeCount(), 0) << "nothing was taken";
  EXPECT_TRUE(picture->upload(std::vector<P>{good, half, half}, {}));
  EXPECT_EQ(picture->planeCount(), 3);
}

}  // namespace
}  // namespace platform::render
