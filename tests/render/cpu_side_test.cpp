// The parts of the renderer that need no graphics device: shader sources, particles, cameras,
// materials and textures kept in memory.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/render/camera.h"
#include "platform/render/device.h"
#include "platform/render/material.h"
#include "platform/render/particles.h"
#include "platform/render/shader.h"
#include "platform/render/texture.h"
#include "render_fixture.h"

namespace platform::render {
namespace {

using testing::LogCapture;

TEST(Shader, DefaultsAreReadFromSettingLines) {
  ShaderDefaults d;
  std::string error;
  // The ordinary comment carries the //! mark in its middle, so the mark counts only where a line
  // starts with it.
  ASSERT_TRUE(Shader::parseDefaults("#version 330 core\n"
                                    "//! queue transparent\n"
                                    "//! blend additive\n"
                                    "//! cull off\n"
                                    "//! zwrite on\n"
                                    "// an ordinary comment //! is not a setting\n"
                                    "//! float _Cutoff -0.25\n"
                                    "//! color _keyingColor 0 1 0.5 1\n"
                                    "//! texture _Mask black\n",
                                    d, &error))
      << error;
  EXPECT_EQ(d.queue, RenderQueue::transparent);
  EXPECT_EQ(d.blend, BlendMode::additive);
  EXPECT_EQ(d.cull, CullMode::off);
  // The field is optional, which keeps "zwrite on" apart from a shader that says nothing about
  // depth writes.
  EXPECT_EQ(d.depthWrite, std::optional<bool>(true));
  EXPECT_FLOAT_EQ(d.floats["_Cutoff"], -0.25f);
  EXPECT_EQ(d.colors["_keyingColor"], glm::vec4(0, 1, 0.5f, 1));
  EXPECT_FALSE(d.whiteTextures["_Mask"]);

  // Covers values outside the known words, a float without its number, a colour with too few
  // numbers, and a setting name that does not exist.
  for (const char* bad : {"//! queue sometimes", "//! blend multiply", "//! float _Cutoff", "//! color _C 1 2",
                          "//! texture _T grey", "//! shininess 3"}) {
    ShaderDefaults ignored;
    EXPECT_FALSE(Shader::parseDefaults(bad, ignored, &error)) << bad;
    // The message must quote the offending line in full, so that a shader's author can find it.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

TEST(Shader, NamesCannotLeaveTheShaderFolder) {
  for (const char* good : {"lit", "video_chromakey", "my-look.v2"}) EXPECT_TRUE(Shader::validName(good)) << good;
  // Both kinds of slash, a leading dot, two dots in a row, a line break and the empty name are
  // refused. The single inner dot in "my-look.v2" above stays allowed.
  for (const char* bad : {"", "../secrets", "a/b", "..", ".hidden", "a\\b", "lit\n", "x..y"}) {
    EXPECT_FALSE(Shader::validName(bad)) << bad;
  }
  std::string error;
  EXPECT_FALSE(Shader::load(testing::assetFolder(), "../fonts/LICENSE", &error));
  // The name is judged before any file is looked for, so the message is about the name and not
  // about a missing file.
  EXPECT_NE(error.find("not a plain file name"), std::string::npos) << error;
  EXPECT_FALSE(Shader::load(testing::assetFolder(), "no_such_look", &error));
  // A well-formed name gets as far as the file lookup, and the error names the file that was not
  // found.
  EXPECT_NE(error.find("no_such_look.vert"), std::string::npos) << error;
}

TEST(Shader, EsSourcesGetTheirVersionAndPrecision) {
  const std::string source = "#version 330 core\nvoid main() {}\n";
  EXPECT_EQ(Shader::adaptSource(source, false), source);
  const std::string es = Shader::adaptSource(source, true);
  // rfind with position 0 can match only at the very start. GLSL wants the version line ahead of
  // all other code, so the precision line has to follow it.
  EXPECT_EQ(es.rfind("#version 300 es\n", 0), 0u);
  // GLSL ES fragment shaders have no default precision for float, so sources written for desktop
  // would not compile without this line.
  EXPECT_NE(es.find("precision highp float;"), std::string::npos);
  EXPECT_EQ(es.find("330"), std::string::npos);
  EXPECT_NE(es.find("void main() {}"), std::string::npos);
}

TEST(Particles, SameSeedSameParticlesAndEmissionFollowsTheRate) {
  ParticleSettings settings;
  settings.emissionRate = 10;
  settings.lifetime = 2;
  settings.startSpeed = 3;
  settings.seed = 42;
  ParticleSimulation a(settings), b(settings);
  settings.seed = 43;
  ParticleSimulation c(settings);
  for (int frame = 0; frame < 60; ++frame) {
    a.simulate(1.0f / 60);
    b.simulate(1.0f / 60);
    c.simulate(1.0f / 60);
  }
  // Each frame owes 10 / 60, a sixth of a particle, so the fraction must carry over between
  // frames; rounded down per frame, nothing would appear. With a lifetime of 2 seconds none has
  // died yet.
  ASSERT_EQ(a.particles().size(), 10u);  // one second at 10 per second
  ASSERT_EQ(b.particles().size(), 10u);
  bool differs = false;
  for (size_t i = 0; i < a.particles().size(); ++i) {
    EXPECT_EQ(a.particles()[i].position, b.particles()[i].position);
    // One differing velocity is enough. Indexing c by a's size relies on the rate alone deciding
    // how many particles there are.
    differs |= a.particles()[i].velocity != c.particles()[i].velocity;
    EXPECT_NEAR(glm::length(a.particles()[i].velocity), 3.0f, 1e-4f);
  }
  EXPECT_TRUE(differs) << "another seed should give other directions";

  // After two more seconds the first particles have died, and the rate still holds.
  for (int frame = 0; frame < 120; ++frame) a.simulate(1.0f / 60);
  // Ten per second living two seconds makes 20 alive. The slack of one allows for a birth and a
  // death falling on different frames.
  EXPECT_NEAR(static_cast<double>(a.particles().size()), 20.0, 1.0);
  for (const Particle& p : a.particles()) EXPECT_LT(p.age, p.lifetime);
}

TEST(Particles, ConeLimitsCapAndOneShotEmission) {
  struct Case {
    const char* name;
    ParticleSettings settings;
    float seconds;
    size_t expected;
  };
  ParticleSettings capped;
  capped.emissionRate = 1000;
  capped.maxParticles = 25;
  ParticleSettings oneShot;
  oneShot.looping = false;
  oneShot.duration = 0.5f;
  oneShot.emissionRate = 20;
  // Longer than the 3 simulated seconds, so no particle dies and the count shows all that was
  // emitted: 0.5 s at 20 per second is 10.
  oneShot.lifetime = 10;
  ParticleSettings stopped;
  stopped.playOnStart = false;
  for (const Case& c : {Case{"cap", capped, 1.0f, 25u}, Case{"one shot", oneShot, 3.0f, 10u},
                        Case{"not playing", stopped, 1.0f, 0u}}) {
    SCOPED_TRACE(c.name);
    ParticleSimulation system(c.settings);
    // Steps of 0.02 s make 50 per second, so the one-shot case runs 150 steps, far past its half
    // second of emission.
    for (int i = 0; i < static_cast<int>(c.seconds * 50); ++i) system.simulate(0.02f);
    EXPECT_EQ(system.particles().size(), c.expected);
  }

  ParticleSettings narrow;
  narrow.coneAngle = 10;
  narrow.emissionRate = 200;
  ParticleSimulation system(narrow);
  system.simulate(1.0f);
  // A NaN that reached a velocity would make the angle below NaN, and its comparison with the
  // limit would fail.
  system.simulate(std::nanf(""));  // ignored
  system.simulate(-1.0f);          // ignored
  ASSERT_FALSE(system.particles().empty());
  for (const Particle& p : system.particles()) {
    const float angle = std::acos(glm::normalize(p.velocity).z) * 180.0f / 3.14159265f;
    // The angle is measured from the +Z axis, so coneAngle is the half angle of the cone. The
    // extra 0.01 absorbs float rounding in acos.
    EXPECT_LE(angle, 10.01f);
  }
}

TEST(Camera, RaysGoThroughTheScreenPoint) {
  CameraData camera;
  camera.fieldOfView = 90;
  const Ray centre = screenPointToRay(camera, {50, 50}, 100, 100);
  EXPECT_NEAR(centre.direction.z, -1.0f, 1e-5f);
  // Screen y grows downwards, so (100, 0) is the top right corner, and its ray has positive x and
  // y.
  const Ray topRight = screenPointToRay(camera, {100, 0}, 100, 100);
  // At 90 degrees the edge of the view is 45 degrees off the axis, in both x and y.
  EXPECT_NEAR(topRight.direction.x, topRight.direction.y, 1e-4f);
  // The tangent of 45 degrees is 1, so at the edge x is as large as the depth.
  EXPECT_NEAR(topRight.direction.x / -topRight.direction.z, 1.0f, 1e-3f);

  // A camera at (0, 0, 5) looking along +Z (mirrored view) sees the point (1, 0, 10) on its right.
  glm::mat4 pose = glm::translate(glm::mat4(1), {0, 0, 5});
  camera.view = CameraData::viewFromPose(pose, CameraForward::plusZ);
  const glm::vec4 eye = camera.view * glm::vec4(1, 0, 10, 1);
  // View space looks along -Z, so a point 5 units ahead has a negative z there. The positive x
  // depends on the mirroring; merely turning the camera round would put +X on its left.
  EXPECT_LT(eye.z, 0) << "in front of the camera";
  EXPECT_GT(eye.x, 0) << "on its right";
}

TEST(Material, CopiesAreIndependentAndShareTextures) {
  auto texture = std::make_shared<Texture2D>(2, 2);
  Material original("video_cutoff");
  original.setFloat("_Cutoff", 0.5f);
  original.setMainTexture(texture);
  Material copy = original;
  copy.setFloat("_Cutoff", 0.9f);
  copy.setShader("video_opaque");
  EXPECT_EQ(original.getFloat("_Cutoff"), 0.5f);
  EXPECT_EQ(original.shader(), "video_cutoff");
  // Both materials hold the same texture object, so a change to its pixels shows in each, while
  // floats and shader names are separate.
  EXPECT_EQ(copy.mainTexture(), texture);
  EXPECT_EQ(copy.getFloat("_Cutoff"), 0.9f) << "a new look keeps the parameters";
  // A colour that was not set comes back empty, whereas color() falls back to opaque white.
  EXPECT_FALSE(original.getColor("_keyingColor").has_value());
  EXPECT_EQ(original.color(), glm::vec4(1));
}

TEST(TextureWithoutDevice, KeepsPixelsAndRefusesBadFilesAndReadBack) {
  // The refused read-back below depends on there being no device, and another test in the same
  // process may have created one.
  if (Device::current()) GTEST_SKIP() << "a device is alive in this process";
  LogCapture log;
  Texture2D texture(3, 2, Bitmap::RGB24);
  texture.setPixel(2, 1, {10, 20, 30, 40});
  texture.apply();
  // RGB24 stores no alpha, so the 40 is dropped and reads back as 255.
  EXPECT_EQ(texture.getPixel(2, 1), (Rgba8{10, 20, 30, 255}));
  EXPECT_FALSE(texture.readPixels({0, 0, 3, 2}, 0, 0));
  EXPECT_TRUE(log.contains("no graphics device"));

  // Begins like a PNG signature but goes wrong after four bytes, so the decoder has to refuse it
  // despite its start.
  const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_EQ(Texture2D::decode(junk, "announcement thumbnail"), nullptr);
  EXPECT_TRUE(log.contains("announcement thumbnail"));

  auto png = texture.encodeToPng();
  ASSERT_TRUE(png) << png.error;
  auto back = Texture2D::decode(*png, "round trip");
  ASSERT_TRUE(back);
  // Compares the raw bytes, so the decoded picture must also come back with three bytes per pixel.
  EXPECT_EQ(back->image().pixels, texture.image().pixels);

  // Sizes from outside (a video's frame size) are held to the decoder's limits, not allocated.
  for (auto [w, h] : {std::pair{0, 5}, {-4, 4}, {100000, 100000}, {16000, 16000}}) {
    Texture2D refused(w, h);
    // A refused size leaves an empty texture instead of throwing. The cases are zero, negative, a
    // pixel count of 10^10 that overflows 32 bits, and 256 million pixels.
    EXPECT_EQ(refused.width(), 0);
    EXPECT_TRUE(refused.image().pixels.empty());
    EXPECT_TRUE(log.contains(std::to_string(w) + "x" + std::to_string(h))) << w << "x" << h;
  }
}

TEST(TextureWithoutDevice, APictureWithPaddedRowsIsOnlyItsShownColumns) {
  // Rows of 12 pixels of which 7 are the picture (a video converter's padded rows).
  Bitmap rows = Bitmap::filled(12, 3, Bitmap::RGBA32, {9, 9, 9, 9});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) rows.setPixel(x, y, {static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 80), 5, 255});
  }
  Texture2D texture(Bitmap{});
  // Keeps rows of 12 pixels in memory but shows 7, so code that walks image() must step by the
  // stored row and not by width().
  texture.setPixels(rows, 7);
  EXPECT_EQ(texture.width(), 7);
  EXPECT_EQ(texture.height(), 3);
  // Column 6 of row 2 was filled with 6 * 30 = 180 and 2 * 80 = 160.
  EXPECT_EQ(texture.getPixel(6, 2), (Rgba8{180, 160, 5, 255}));
  EXPECT_EQ(texture.getPixel(7, 0), (Rgba8{0, 0, 0, 0})) << "padding reads as outside";
  texture.setPixel(8, 0, {1, 1, 1, 1});
  // image() gives the stored rows with their padding, which is how the untouched filler value 9
  // can be seen.
  EXPECT_EQ(texture.image().pixel(8, 0), (Rgba8{9, 9, 9, 9})) << "writes to the padding are ignored";
  auto png = texture.encodeToPng();
  ASSERT_TRUE(png) << png.error;
  auto back = Texture2D::decode(*png, "round trip");
  ASSERT_TRUE(back);
  // The PNG holds the 7 shown columns; an encoder that took rows as tightly packed would shift
  // each row after the first.
  ASSERT_EQ(back->width(), 7);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 7; ++x) EXPECT_EQ(back->getPixel(x, y), texture.getPixel(x, y)) << x << "," << y;
  }
  const Texture2D copy(texture);
  // The shown width must travel with a copy, or the padding would become part of its picture.
  EXPECT_EQ(copy.width(), 7);
  // Pictures handed in without padding, or a shown width that is not narrower, are whole again.
  for (int shown : {0, 12, 20}) {
    texture.setPixels(rows, shown);
    EXPECT_EQ(texture.width(), 12) << shown;
  }
}

}  // namespace
}  // namespace platform::render
