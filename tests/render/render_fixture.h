// Shared pieces of the render tests: one headless device per test suite, cameras and quads in
// a 2 x 2 world square that maps onto the whole target, pixel comparisons and log capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "platform/render/device.h"
#include "platform/render/render_texture.h"
#include "platform/render/renderer.h"
#include "platform/runtime/log.h"

namespace platform::render::testing {

inline std::filesystem::path assetFolder() { return std::filesystem::path(QIRO_SOURCE_DIR) / "assets"; }

// Lines written to the log while it lives; stderr stays quiet for provoked errors.
class LogCapture {
 public:
  LogCapture() {
    log::setStderr(false);
    log::setSink([this](log::Level level, std::string_view text) {
      lines.push_back(std::string(log::levelName(level)) + ": " + std::string(text));
    });
  }
  ~LogCapture() {
    log::setSink(nullptr);
    log::setStderr(true);
  }
  bool contains(const std::string& part) const {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines;
};

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;

  static void SetUpTestSuite() {
    DeviceOptions options;
    options.width = kSize;
    options.height = kSize;
    options.assetFolder = assetFolder();
    log::setStderr(false);
    device_ = makeHeadlessDevice(options, &reason_);
    log::setStderr(true);
  }
  static void TearDownTestSuite() { device_.reset(); }

  void SetUp() override {
    if (!device_) GTEST_SKIP() << "no headless graphics context: " << reason_;
    device_->setActiveTarget(nullptr);
    device_->setScreenSize(kSize, kSize);
  }
  void TearDown() override {
    if (device_) {
      EXPECT_EQ(device_->takeErrors(), "") << "graphics errors left by the test";
    }
  }

  Device& device() { return *device_; }
  SceneRenderer& renderer() { return device_->renderer(); }

  // Orthographic camera at the origin looking down -Z; world x and y in [-1, 1] fill the target.
  static CameraData flatCamera(glm::vec4 background = {0, 0, 1, 1}) {
    CameraData camera;
    camera.projection = Projection::orthographic;
    camera.orthographicSize = 1;
    camera.backgroundColor = background;
    return camera;
  }

  // A quad of `size` world units centred at (x, y) at depth z (negative is in front).
  static glm::mat4 place(float x, float y, float size = 2, float z = -1) {
    return glm::scale(glm::translate(glm::mat4(1), {x, y, z}), {size, size, 1});
  }

  static std::shared_ptr<Texture2D> texture(int w, int h, const std::vector<Rgba8>& pixels,
                                            Bitmap::Format format = Bitmap::RGBA32) {
    auto t = std::make_shared<Texture2D>(w, h, format);
    for (int i = 0; i < w * h; ++i) t->setPixel(i % w, i / w, pixels[static_cast<size_t>(i)]);
    t->setFilterMode(FilterMode::point);
    t->apply();
    return t;
  }

  static std::unique_ptr<Device> device_;
  static std::string reason_;
  Mesh quad_ = Mesh::quad();
};

inline std::unique_ptr<Device> DeviceTest::device_;
inline std::string DeviceTest::reason_;

inline ::testing::AssertionResult closeTo(Rgba8 actual, Rgba8 expected, int tolerance = 2) {
  for (int c = 0; c < 4; ++c) {
    if (std::abs(actual[c] - expected[c]) > tolerance) {
      return ::testing::AssertionFailure() << "pixel (" << int(actual[0]) << ", " << int(actual[1]) << ", "
                                           << int(actual[2]) << ", " << int(actual[3]) << ") is not within "
                                           << tolerance << " of (" << int(expected[0]) << ", " << int(expected[1])
                                           << ", " << int(expected[2]) << ", " << int(expected[3]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

constexpr Rgba8 kRed{255, 0, 0, 255};
constexpr Rgba8 kGreen{0, 255, 0, 255};
constexpr Rgba8 kBlue{0, 0, 255, 255};
constexpr Rgba8 kWhite{255, 255, 255, 255};
constexpr Rgba8 kBlack{0, 0, 0, 255};

}  // namespace platform::render::testing
