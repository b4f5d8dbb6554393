// The video looks: opaque, alpha cut-off and colour key, on a picture whose left half and right
// half differ, drawn over a blue background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render_fixture.h"

namespace platform::render {
namespace {

using namespace testing;

class LooksTest : public DeviceTest {
 protected:
  // Draws a two-pixel picture (left, right) over the whole target and returns the centres of the
  // two halves.
  std::pair<Rgba8, Rgba8> show(Material look, Rgba8 left, Rgba8 right) {
    look.setMainTexture(texture(2, 1, {left, right}));
    renderer().render(flatCamera(), {{&quad_, nullptr, &look, place(0, 0), 0}});
    EXPECT_EQ(renderer().lastStats().drawn, 1);
    const Bitmap shot = device().readScreen();
    return {shot.pixel(16, 32), shot.pixel(48, 32)};
  }
};

TEST_F(LooksTest, OpaqueVideoIgnoresAlpha) {
  auto [left, right] = show(Material("video_opaque"), {255, 0, 0, 0}, {0, 255, 0, 128});
  EXPECT_TRUE(closeTo(left, kRed));
  EXPECT_TRUE(closeTo(right, kGreen));
}

TEST_F(LooksTest, CutOffDropsPixelsBelowTheThreshold) {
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
float keyAlpha(Rgba8 pixel, glm::vec3 key, float thresh, float slope) {
  auto chroma = [](glm::vec3 c) {
    return glm::vec2(-0.168736f * c.r - 0.331264f * c.g + 0.5f * c.b, 0.5f * c.r - 0.418688f * c.g - 0.081312f * c.b);
  };
  const glm::vec3 rgb(pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f);
  const float d = 4 * glm::distance(chroma(rgb), chroma(key));
  const float t = std::clamp((d - thresh) / slope, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

TEST_F(LooksTest, ColourKeyMakesTheKeyTransparentAndKeepsOtherColours) {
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

TEST_F(LooksTest, ColourKeyEdgeIsSoftAndFollowsThreshAndSlope) {
  // Green washed towards white: chroma shrinks linearly, so this sits inside the soft edge.
  const Rgba8 halfway{107, 255, 107, 255};
  const glm::vec3 green(0, 1, 0);
  struct Case {
    float thresh, slope;
  };
  for (const Case& c : {Case{0.8f, 0.2f}, Case{0.7f, 0.5f}, Case{0.0f, 0.0f}, Case{2.0f, 0.5f}}) {
    SCOPED_TRACE(std::to_string(c.thresh) + " / " + std::to_string(c.slope));
    Material look("video_chromakey");
    look.setColor("_keyingColor", {0, 1, 0, 1});
    look.setFloat("_thresh", c.thresh);
    look.setFloat("_slope", c.slope);
    auto [left, right] = show(look, halfway, kGreen);
    const float a = keyAlpha(halfway, green, c.thresh, std::max(c.slope, 1e-4f));
    const Rgba8 expected{static_cast<uint8_t>(std::lround(107 * a)), static_cast<uint8_t>(std::lround(255 * a)),
                         static_cast<uint8_t>(std::lround(107 * a + 255 * (1 - a))), 255};
    EXPECT_TRUE(closeTo(left, expected, 4));
    EXPECT_TRUE(closeTo(right, kBlue, 3)) << "the key itself is always transparent";
  }
  // At the default settings the washed green is half transparent, not all or nothing.
  EXPECT_GT(keyAlpha(halfway, green, 0.8f, 0.2f), 0.3f);
  EXPECT_LT(keyAlpha(halfway, green, 0.8f, 0.2f), 0.7f);
}

}  // namespace
}  // namespace platform::render
