#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/bundles/bundle_loader.h"
#include "platform/bundles/bundle_writer.h"
#include "tests/bundles/glb_edit.h"
#include "tests/bundles/test_support.h"
#include "tools/qiro-bundle/samples.h"

namespace {

using namespace platform::bundles;
using bundles_test::Bytes;
using nlohmann::json;

// The sample files exactly as `qiro-bundle make-sample` writes them.
class BundleSampleFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bundle_tool::writeSamples(dir_.path()), ""); }
  Bytes bytes(const std::string& name) { return bundles_test::readFile(dir_.path() / name); }
  BundleData loaded(const std::string& name) {
    LoadResult r = load(bytes(name), name);
    EXPECT_TRUE(r) << r.error;
    return r ? *r.value : BundleData{};
  }
  bundles_test::TempDir dir_;
};

std::vector<std::string> nodeNames(const Template& t) {
  std::vector<std::string> names;
  for (const TemplateNode& n : t.nodes) names.push_back(n.name);
  return names;
}

TEST_F(BundleSampleFiles, AnimatedModelHasItsTreeAnimationSoundAndExtras) {
  BundleData d = loaded("animated_model.glb");
  ASSERT_EQ(d.templates.size(), 1u);
  const Template& t = d.templates[0];
  EXPECT_EQ(nodeNames(t), (std::vector<std::string>{"AnimatedModel", "Cube", "mainCollider", "Sparkles"}));
  EXPECT_EQ(t.nodes[0].children, (std::vector<int>{1, 3}));
  EXPECT_EQ(t.nodes[2].parent, 1);
  EXPECT_EQ(t.nodes[1].mesh, 0);
  EXPECT_EQ(t.nodes[3].translation, (Vec3{0, 0.75f, 0}));

  ASSERT_EQ(d.animations.size(), 1u);
  const Animation& spin = d.animations[0];
  EXPECT_EQ(spin.name, "Spin");
  ASSERT_EQ(spin.channels.size(), 1u);
  EXPECT_FLOAT_EQ(spin.duration, 1.0f);
  EXPECT_EQ(spin.wrapMode, WrapMode::loop);
  EXPECT_EQ(spin.channels[0].path, AnimationPath::rotation);
  EXPECT_EQ(t.nodes[std::size_t(t.findSourceNode(spin.channels[0].node))].name, "Cube");
  EXPECT_EQ(spin.channels[0].values.size(), spin.channels[0].times.size() * 4);

  ASSERT_EQ(d.controllers.size(), 1u);
  EXPECT_EQ(t.controller, 0);
  EXPECT_EQ(d.controllers[0].clips, (std::vector<int>{0}));
  EXPECT_EQ(d.controllers[0].defaultState, "Spin");
  EXPECT_EQ(d.controllers[0].triggers, (std::map<std::string, int>{{"tap", 0}}));

  ASSERT_EQ(d.sounds.size(), 1u);
  EXPECT_EQ(d.sounds[0].mimeType, "audio/wav");
  EXPECT_EQ(d.sounds[0].bytes, bundle_tool::wavTone(440.0, 0.25));

  ASSERT_TRUE(t.nodes[1].extras.audioSource);
  EXPECT_EQ(t.nodes[1].extras.audioSource->sound, 0);
  EXPECT_TRUE(t.nodes[1].extras.audioSource->playOnAwake);
  ASSERT_TRUE(t.nodes[2].extras.boxCollider);
  EXPECT_EQ(t.nodes[2].extras.boxCollider->name, "model");
  EXPECT_EQ(t.nodes[2].extras.boxCollider->size, (Vec3{1, 1, 1}));
  ASSERT_TRUE(t.nodes[3].extras.particles);
  EXPECT_EQ(t.nodes[3].extras.particles->maxParticles, 200);
  ASSERT_EQ(t.nodes[0].extras.components.size(), 1u);
  EXPECT_EQ(t.nodes[0].extras.components[0].type, "RotatableContentController");

  ASSERT_EQ(d.meshes.size(), 1u);
  const Primitive& cube = d.meshes[0].primitives.at(0);
  EXPECT_EQ(cube.positions.size(), 24u);
  EXPECT_EQ(cube.indices.size(), 36u);
  EXPECT_EQ(cube.colors.size(), 24u);
  EXPECT_EQ(cube.material, 0);
}

TEST_F(BundleSampleFiles, ThreeTemplatesKeepTheirOrderAndTransforms) {
  BundleData d = loaded("three_templates.glb");
  ASSERT_EQ(d.templates.size(), 3u);
  EXPECT_EQ(d.templates[0].name, "RedCube");
  EXPECT_EQ(d.templates[1].name, "GreenPyramid");
  EXPECT_EQ(d.templates[2].name, "BlueQuad");
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(d.templates[i].nodes.size(), 2u);
    EXPECT_EQ(d.templates[i].nodes[1].mesh, int(i));
    EXPECT_EQ(d.templates[i].controller, -1);
  }
  EXPECT_EQ(d.templates[0].nodes[1].translation, (Vec3{-1, 0, 0}));
  EXPECT_EQ(d.templates[0].nodes[1].scale, (Vec3{0.5f, 0.5f, 0.5f}));
  const Quat r = d.templates[1].nodes[1].rotation;
  EXPECT_NEAR(r[1], std::sin(M_PI / 8), 1e-6);
  EXPECT_NEAR(r[3], std::cos(M_PI / 8), 1e-6);
  EXPECT_EQ(d.templates[2].nodes[1].scale, (Vec3{1, 2, 1}));
  EXPECT_TRUE(d.controllers.empty());
  EXPECT_TRUE(d.animations.empty());
}

TEST_F(BundleSampleFiles, TexturesOnlyHasNoTemplatesAndKeepsPicturesEncoded) {
  BundleData d = loaded("textures_only.glb");
  EXPECT_TRUE(d.templates.empty());
  ASSERT_EQ(d.textures.size(), 2u);
  EXPECT_EQ(d.textures[0].name, "Checker");
  EXPECT_EQ(d.textures[1].name, "Gradient");
  EXPECT_EQ(d.textures[0].mimeType, "image/png");
  EXPECT_EQ(d.textures[0].bytes, bundle_tool::texturesOnly().textures[0].bytes);
  ASSERT_EQ(d.materials.size(), 1u);
  EXPECT_EQ(d.materials[0].baseColorTexture, 0);
  EXPECT_EQ(d.materials[0].shader, "unlit");
}

// Everything the writer puts in comes back out, field by field.
TEST(BundleRoundTrip, EverySampleReadsBackAsWritten) {
  for (const bundle_tool::Sample& sample : bundle_tool::samples()) {
    SCOPED_TRACE(sample.fileName);
    WriteResult w = write(sample.data);
    ASSERT_EQ(w.error, "");
    LoadResult r = load(*w);
    ASSERT_TRUE(r) << r.error;
    EXPECT_TRUE(*r.value == sample.data);
  }
}

Bytes sample(const BundleData& d) {
  WriteResult w = write(d);
  EXPECT_EQ(w.error, "");
  return *w;
}

TEST(BundleLoader, NodeMatrixIsSplitIntoTranslationRotationScale) {
  // Translation (1, 2, 3), 90 degrees about y, uniform scale 2; column-major.
  Bytes glb = bundles_test::editJson(sample(bundle_tool::threeTemplates()), [](json& doc) {
    json& node = doc["nodes"][0];
    node.erase("translation");
    node.erase("scale");
    node["matrix"] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 2, 3, 1};
  });
  LoadResult r = load(glb);
  ASSERT_TRUE(r) << r.error;
  const TemplateNode& n = r.value->templates[0].nodes[1];
  EXPECT_EQ(n.translation, (Vec3{1, 2, 3}));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(n.scale[std::size_t(k)], 2.0f, 1e-6);
  EXPECT_NEAR(n.rotation[1], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(n.rotation[3], std::sqrt(0.5), 1e-6);
}

TEST(BundleLoader, ExtrasOfOtherToolsAreIgnored) {
  Bytes glb = bundles_test::editJson(sample(bundle_tool::animatedModel()), [](json& doc) {
    doc["nodes"][0]["extras"]["otherTool"] = {{"anything", {1, 2, 3}}};
    doc["nodes"][2]["extras"] = "a plain text";
  });
  LoadResult r = load(glb);
  ASSERT_TRUE(r) << r.error;
  EXPECT_TRUE(r.value->templates[0].nodes[1].extras.audioSource);
}

TEST(BundleLoader, UnindexedTrianglesGetSequentialIndices) {
  BundleData d = bundle_tool::threeTemplates();
  d.meshes[2].primitives[0].indices.clear();
  d.meshes[2].primitives[0].positions.resize(3);
  d.meshes[2].primitives[0].normals.resize(3);
  d.meshes[2].primitives[0].uvs.resize(3);
  d.meshes[2].primitives[0].colors.resize(3);
  LoadResult r = load(sample(d));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r.value->meshes[2].primitives[0].indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t v = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += i + 1 < size ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < size ? abc[v & 63] : '=';
  }
  return out;
}

// The same bundle with its buffer and its pictures in "data:" URIs and no BIN chunk.
Bytes asDataUris(const Bytes& glb) {
  json doc;
  Bytes bin;
  bundles_test::editBin(glb, [&](const json& d, Bytes& b) {
    doc = d;
    bin = b;
  });
  std::size_t length = doc["buffers"][0]["byteLength"].get<std::size_t>();
  if (!doc.contains("images")) doc["images"] = json::array();
  for (json& image : doc["images"]) {
    const json& view = doc["bufferViews"][image["bufferView"].get<std::size_t>()];
    std::string uri = "data:" + image["mimeType"].get<std::string>() + ";base64," +
                      base64(bin.data() + view.value("byteOffset", std::size_t{0}), view["byteLength"].get<std::size_t>());
    image.erase("bufferView");
    image.erase("mimeType");
    image["uri"] = uri;
  }
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin.data(), length);
  std::string text = doc.dump();
  while (text.size() % 4) text += ' ';
  Bytes out(20);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
  };
  put(0, 0x46546C67);
  put(4, 2);
  put(8, std::uint32_t(20 + text.size()));
  put(12, std::uint32_t(text.size()));
  put(16, 0x4E4F534A);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(BundleLoader, BuffersAndPicturesInDataUrisReadAsFromTheBinChunk) {
  for (const BundleData& d : {bundle_tool::animatedModel(), bundle_tool::texturesOnly()}) {
    Bytes glb = sample(d);
    LoadResult direct = load(glb);
    ASSERT_TRUE(direct) << direct.error;
    LoadResult inline_ = load(asDataUris(glb));
    ASSERT_TRUE(inline_) << inline_.error;
    EXPECT_TRUE(*inline_.value == *direct.value);
  }
}

// The app's extras are checked strictly: each wrong kind names the element and the key.
struct ExtrasCase {
  const char* name;
  std::function<void(json&)> edit;
  const char* error;
};

TEST(BundleExtras, WrongKindsAreRefusedNamingElementAndKey) {
  const std::vector<ExtrasCase> cases = {
      {"volume as text", [](json& d) { d["nodes"][0]["extras"]["qiro"]["audioSource"]["volume"] = "loud"; },
       "node 'Cube' (0): extras.qiro.audioSource.volume must be a number, not a text"},
      {"volume too loud", [](json& d) { d["nodes"][0]["extras"]["qiro"]["audioSource"]["volume"] = 2; },
       "extras.qiro.audioSource.volume must be a number from 0 to 1"},
      {"sound past the list", [](json& d) { d["nodes"][0]["extras"]["qiro"]["audioSource"]["sound"] = 5; },
       "extras.qiro.audioSource.sound must be a whole number from 0 to 0"},
      {"sound missing", [](json& d) { d["nodes"][0]["extras"]["qiro"]["audioSource"].erase("sound"); },
       "extras.qiro.audioSource.sound is required"},
      {"collider size of two", [](json& d) { d["nodes"][1]["extras"]["qiro"]["boxCollider"]["size"] = {1, 2}; },
       "node 'mainCollider' (1): extras.qiro.boxCollider.size must be a list of 3 numbers"},
      {"negative collider size", [](json& d) { d["nodes"][1]["extras"]["qiro"]["boxCollider"]["size"] = {1, -2, 1}; },
       "extras.qiro.boxCollider.size values must be from 0"},
      {"negative particle rate", [](json& d) { d["nodes"][2]["extras"]["qiro"]["particles"]["rate"] = -1; },
       "node 'Sparkles' (2): extras.qiro.particles.rate must be a number from 0"},
      {"too many particles", [](json& d) { d["nodes"][2]["extras"]["qiro"]["particles"]["maxParticles"] = 10000000; },
       "extras.qiro.particles.maxParticles must be a whole number from 1 to 100000"},
      {"components not a list", [](json& d) { d["scenes"][0]["extras"]["qiro"]["components"] = json::object(); },
       "scene 'AnimatedModel' (0): extras.qiro.components must be a list, not an object"},
      {"component without type", [](json& d) { d["scenes"][0]["extras"]["qiro"]["components"][0].erase("type"); },
       "extras.qiro.components[0].type is required"},
      {"component type not a name", [](json& d) { d["scenes"][0]["extras"]["qiro"]["components"][0]["type"] = "../evil"; },
       "extras.qiro.components[0].type must be a type name"},
      {"nested component field", [](json& d) { d["scenes"][0]["extras"]["qiro"]["components"][0]["fields"] = {{"a", {{"b", 1}}}}; },
       "extras.qiro.components[0].fields.a must be a text, number, boolean, null or a list of those"},
      {"unknown key", [](json& d) { d["nodes"][0]["extras"]["qiro"]["colour"] = 1; },
       "node 'Cube' (0): extras.qiro.colour is not a known key"},
      {"animator on a node", [](json& d) { d["nodes"][0]["extras"]["qiro"]["animator"] = json::object(); },
       "extras.qiro.animator is not a known key"},
      {"qiro not an object", [](json& d) { d["nodes"][0]["extras"]["qiro"] = 5; },
       "node 'Cube' (0): extras.qiro must be an object, not a number"},
      {"active as number", [](json& d) { d["nodes"][0]["extras"]["qiro"]["active"] = 0; },
       "extras.qiro.active must be true or false, not a number"},
      {"default state without clip", [](json& d) { d["scenes"][0]["extras"]["qiro"]["animator"]["defaultState"] = "Dance"; },
       "scene 'AnimatedModel' (0): extras.qiro.animator.defaultState names no clip of this scene: 'Dance'"},
      {"trigger without clip", [](json& d) { d["scenes"][0]["extras"]["qiro"]["animator"]["triggers"]["swipeup"] = "Jump"; },
       "extras.qiro.animator.triggers.swipeup names no clip of this scene: 'Jump'"},
      {"unknown wrap mode", [](json& d) { d["animations"][0]["extras"]["qiro"]["wrapMode"] = "sometimes"; },
       "animation 'Spin' (0): extras.qiro.wrapMode must be one of"},
      {"shader as number", [](json& d) { d["materials"][0]["extras"]["qiro"]["shader"] = 7; },
       "material 'CubeMaterial' (0): extras.qiro.shader must be a text, not a number"},
      {"sound of unknown type", [](json& d) { d["extras"]["qiro"]["sounds"][0]["mimeType"] = "audio/flac"; },
       "bundle: extras.qiro.sounds[0].mimeType must be audio/wav, audio/ogg or audio/mpeg"},
      {"sound bytes of another type", [](json& d) { d["extras"]["qiro"]["sounds"][0]["mimeType"] = "audio/ogg"; },
       "sound 'tone' (0) does not hold audio/ogg data"},
  };
  const Bytes good = sample(bundle_tool::animatedModel());
  for (const ExtrasCase& c : cases) {
    SCOPED_TRACE(c.name);
    bundles_test::LogCapture log;
    LoadResult r = load(bundles_test::editJson(good, c.edit), "case.glb");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, platform::log::Level::error);
    EXPECT_EQ(log.lines[0].second, "content bundle refused (case.glb): " + r.error);
  }
}

}  // namespace
