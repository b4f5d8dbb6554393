/*
 * Builds a fixed set of sample bundles in memory and writes them out as .glb files. Small helpers
 * make the shapes, materials, nodes, PNG images and WAV sound, three functions combine them into
 * BundleData, and writeSamples runs each result through the bundle writer and onto disk. Inside a
 * bundle, things refer to each other by their position in a list, so the order in which meshes,
 * materials, sounds and nodes are appended decides which index is right. Inserting one in front of
 * the others means adjusting those numbers.
 */
#include "tools/qiro-bundle/samples.h"

#include <zlib.h>

#include <cmath>
#include <fstream>
#include <system_error>

#include "platform/bundles/bundle_writer.h"

namespace bundle_tool {
namespace {

using namespace platform::bundles;

constexpr double kPi = 3.14159265358979323846;

// Most significant byte first, as PNG wants it: 0x01020304 becomes 01 02 03 04. The WAV code uses
// the little-endian versions below.
void put32be(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
void put32le(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(std::uint8_t(v >> shift));
}
void put16le(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void putText(std::vector<std::uint8_t>& out, const char* text) {
  while (*text) out.push_back(std::uint8_t(*text++));
}

// A chunk is length, type, body and checksum. The length counts the body alone, while the checksum
// covers type and body, so those two are joined first. IEND, with no body, has length 0 and a
// checksum over its four letters.
void pngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
  put32be(out, std::uint32_t(body.size()));
  std::vector<std::uint8_t> crcInput;
  putText(crcInput, type);
  crcInput.insert(crcInput.end(), body.begin(), body.end());
  out.insert(out.end(), crcInput.begin(), crcInput.end());
  put32be(out, std::uint32_t(crc32(0L, crcInput.data(), uInt(crcInput.size()))));
}

// A cube of edge 1 around the origin: four vertices per face so every face has its own normal.
Primitive cube(const Vec4& color, int material) {
  Primitive p;
  p.material = material;
  // In each row u cross v equals the normal, so the corners run counterclockwise seen from
  // outside, which glTF takes as the front. Swapping u and v in a row would turn that face inside
  // out.
  const float axes[6][3][3] = {
      // normal, u, v
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& face : axes) {
    const auto base = std::uint32_t(p.positions.size());
    for (const auto& c : corners) {
      Vec3 pos;
      // For the first face and corner (-1, -1) this gives 0.5 * ((1, 0, 0) - (0, 0, -1) - (0, 1,
      // 0)) = (0.5, -0.5, 0.5).
      for (int k = 0; k < 3; ++k) pos[std::size_t(k)] = 0.5f * (face[0][k] + c[0] * face[1][k] + c[1] * face[2][k]);
      p.positions.push_back(pos);
      p.normals.push_back({face[0][0], face[0][1], face[0][2]});
      p.uvs.push_back({(c[0] + 1) / 2, (c[1] + 1) / 2});
      p.colors.push_back(color);
    }
    // Two triangles share the corners 0 and 2. base shifts them to this face's vertices: the
    // second face uses 4, 5, 6 and 4, 6, 7.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) p.indices.push_back(base + i);
  }
  return p;
}

// Each side has three vertices of its own and the base four, so there are 16 vertices and 18
// indexes. Normals and uvs stay empty, unlike in the cube and the quad.
Primitive pyramid(const Vec4& color, int material) {
  Primitive p;
  p.material = material;
  const Vec3 apex{0, 0.5f, 0};
  const Vec3 base[4] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}};
  for (int side = 0; side < 4; ++side) {
    const Vec3& a = base[side];
    const Vec3& b = base[(side + 1) % 4];
    const auto at = std::uint32_t(p.positions.size());
    p.positions.insert(p.positions.end(), {a, b, apex});
    p.indices.insert(p.indices.end(), {at, at + 1, at + 2});
  }
  const auto at = std::uint32_t(p.positions.size());
  // The base corners are listed in reverse so that this face looks down; in the order 0, 1, 2, 3
  // it would face up into the pyramid.
  p.positions.insert(p.positions.end(), {base[0], base[3], base[2], base[1]});
  p.indices.insert(p.indices.end(), {at, at + 1, at + 2, at, at + 2, at + 3});
  // Done last, when all positions are in, so that there is one colour per vertex.
  p.colors.assign(p.positions.size(), color);
  return p;
}

Primitive quad(const Vec4& color, int material) {
  Primitive p;
  p.material = material;
  p.positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  p.normals.assign(4, {0, 0, 1});
  // v runs from the top in glTF, so the lower corners get 1 and the upper ones 0, and an image
  // stands upright.
  p.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  p.colors.assign(4, color);
  p.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

Material material(const std::string& name, const Vec4& color) {
  Material m;
  m.name = name;
  m.baseColorFactor = color;
  return m;
}

TemplateNode root(const std::string& name) {
  TemplateNode n;
  n.name = name;
  return n;
}

// Appends `node` under `parent` and returns its index in the template.
int addNode(Template& t, int parent, TemplateNode node) {
  // The new node's index is the list size before it is appended. parent must already be in the
  // template, so a parent's index is always lower than its child's.
  const int index = int(t.nodes.size());
  node.parent = parent;
  t.nodes[std::size_t(parent)].children.push_back(index);
  t.nodes.push_back(std::move(node));
  return index;
}

// A quaternion in x, y, z, w order holds half the angle, hence 360 and not 180 in the division. 90
// degrees gives about (0, 0.707, 0, 0.707).
Quat aboutY(double degrees) {
  const double half = degrees * kPi / 360.0;
  return {0.0f, float(std::sin(half)), 0.0f, float(std::cos(half))};
}

}  // namespace

std::vector<std::uint8_t> wavTone(double hertz, double seconds, int sampleRate) {
  const auto samples = std::uint32_t(seconds * sampleRate);
  std::vector<std::uint8_t> out;
  putText(out, "RIFF");
  // The size counts what follows this field: 36 more header bytes and two bytes per sample. 100
  // samples give 236 here and 200 in the data chunk.
  put32le(out, 36 + samples * 2);
  putText(out, "WAVE");
  putText(out, "fmt ");
  put32le(out, 16);
  put16le(out, 1);  // PCM
  put16le(out, 1);  // mono
  put32le(out, std::uint32_t(sampleRate));
  put32le(out, std::uint32_t(sampleRate) * 2);
  put16le(out, 2);
  put16le(out, 16);
  putText(out, "data");
  put32le(out, samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    // A short fade at both ends keeps the tone from clicking.
    double fade = std::min(1.0, std::min(i, samples - i) / (0.01 * sampleRate));
    // The fade rises over the first hundredth of a second and falls over the last. The factor 0.5
    // keeps samples within about 16384 either way, well inside 16 bits.
    double v = 0.5 * fade * std::sin(2.0 * kPi * hertz * i / sampleRate);
    put16le(out, std::uint16_t(std::int16_t(std::lround(v * 32767.0))));
  }
  return out;
}

// rgba must hold width * height * 4 bytes, top row first; it is not checked. Returns an empty
// vector if compression fails.
std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    auto row = rgba.begin() + std::ptrdiff_t(y) * width * 4;
    raw.insert(raw.end(), row, row + width * 4);
  }
  // compressBound gives the most the result can need. compress then puts the real length into
  // packedSize, and the buffer is cut to that.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())) != Z_OK) return {};
  packed.resize(packedSize);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32be(header, std::uint32_t(width));
  put32be(header, std::uint32_t(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace
  pngChunk(out, "IHDR", header);
  pngChunk(out, "IDAT", packed);
  pngChunk(out, "IEND", {});
  return out;
}

BundleData animatedModel() {
  BundleData d;
  const Vec4 orange{1.0f, 0.55f, 0.1f, 1.0f};
  d.materials.push_back(material("CubeMaterial", orange));
  d.meshes.push_back({"Cube", {cube(orange, 0)}});
  d.sounds.push_back({"tone", "audio/wav", wavTone(440.0, 0.25)});

  Template t;
  t.name = "AnimatedModel";
  t.nodes.push_back(root(t.name));
  t.nodes[0].extras.components.push_back({"RotatableContentController", "{}"});

  TemplateNode cubeNode;
  cubeNode.name = "Cube";
  cubeNode.mesh = 0;
  cubeNode.sourceNode = 0;
  cubeNode.extras.audioSource = AudioSourceData{0, true, false, 1.0f};
  // The root is node 0, so the cube becomes node 1. The collider is hung under it and moves with
  // the cube, while the sparkles hang under the root.
  const int cubeIndex = addNode(t, 0, cubeNode);

  TemplateNode collider;
  collider.name = "mainCollider";
  collider.sourceNode = 1;
  collider.extras.boxCollider = BoxColliderData{"model", {0, 0, 0}, {1, 1, 1}};
  addNode(t, cubeIndex, collider);

  TemplateNode sparkles;
  sparkles.name = "Sparkles";
  sparkles.sourceNode = 2;
  sparkles.translation = {0, 0.75f, 0};
  sparkles.extras.particles = ParticlesData{0.05f, 0.5f, 20.0f, 1.5f, {1.0f, 0.9f, 0.3f, 1.0f}, 200};
  addNode(t, 0, sparkles);

  Animation spin;
  spin.name = "Spin";
  spin.wrapMode = WrapMode::loop;
  AnimationChannel channel;
  channel.node = 0;
  channel.path = AnimationPath::rotation;
  // Five keys a quarter turn apart, at 0 to 1 second. The last, 360 degrees, is the same
  // orientation as the first, so the loop has no jump. With only the two end keys there would be
  // nothing to turn between.
  for (int k = 0; k <= 4; ++k) {
    channel.times.push_back(0.25f * float(k));
    Quat q = aboutY(90.0 * k);
    channel.values.insert(channel.values.end(), q.begin(), q.end());
  }
  spin.channels.push_back(channel);
  spin.duration = 1.0f;
  d.animations.push_back(spin);

  AnimatorController controller;
  controller.name = t.name;
  controller.templateIndex = 0;
  controller.clips = {0};
  controller.defaultState = "Spin";
  controller.triggers["tap"] = 0;
  d.controllers.push_back(controller);
  // Template and controller point at each other by index. This has to be set before t is moved
  // into the list.
  t.controller = 0;
  d.templates.push_back(std::move(t));
  return d;
}

BundleData threeTemplates() {
  BundleData d;
  struct Item {
    const char* name;
    Vec4 color;
    Primitive (*shape)(const Vec4&, int);
    Vec3 translation;
    Quat rotation;
    Vec3 scale;
  };
  const Item items[] = {
      {"RedCube", {0.9f, 0.1f, 0.1f, 1}, cube, {-1.0f, 0, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f}},
      {"GreenPyramid", {0.1f, 0.8f, 0.2f, 1}, pyramid, {0, 0, 0}, aboutY(45.0), {1, 1, 1}},
      {"BlueQuad", {0.1f, 0.3f, 0.9f, 1}, quad, {1.0f, 0, 0}, {0, 0, 0, 1}, {1, 2, 1}},
  };
  // Serves as the index of the material, the mesh and the source node alike. That works because
  // each round appends exactly one material and one mesh before the number goes up.
  int number = 0;
  for (const Item& item : items) {
    d.materials.push_back(material(std::string(item.name) + "Material", item.color));
    d.meshes.push_back({item.name, {item.shape(item.color, number)}});
    Template t;
    t.name = item.name;
    t.nodes.push_back(root(t.name));
    TemplateNode node;
    node.name = std::string(item.name) + "Mesh";
    node.mesh = number;
    node.sourceNode = number;
    node.translation = item.translation;
    node.rotation = item.rotation;
    node.scale = item.scale;
    addNode(t, 0, node);
    d.templates.push_back(std::move(t));
    ++number;
  }
  return d;
}

BundleData texturesOnly() {
  BundleData d;
  std::vector<std::uint8_t> checker, gradient;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::uint8_t v = ((x + y) % 2) ? 255 : 0;
      checker.insert(checker.end(), {v, v, v, 255});
      // 85 times 3 is 255, so the four steps fill the byte's range exactly.
      gradient.insert(gradient.end(), {std::uint8_t(x * 85), std::uint8_t(y * 85), 128, 255});
    }
  }
  d.textures.push_back({"Checker", "image/png", encodePng(4, 4, checker)});
  d.textures.push_back({"Gradient", "image/png", encodePng(4, 4, gradient)});
  Material m = material("CheckerMaterial", {1, 1, 1, 1});
  m.baseColorTexture = 0;
  m.shader = "unlit";
  d.materials.push_back(m);
  return d;
}

std::vector<Sample> samples() {
  std::vector<Sample> out;
  out.push_back({"animated_model.glb", animatedModel()});
  out.push_back({"three_templates.glb", threeTemplates()});
  out.push_back({"textures_only.glb", texturesOnly()});
  return out;
}

// Returns an empty string on success, else the first error. It stops there, and samples finished
// earlier stay on disk and in written, which may be null.
std::string writeSamples(const std::filesystem::path& dir, std::vector<std::filesystem::path>* written) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  for (const Sample& sample : samples()) {
    WriteResult w = write(sample.data);
    if (!w.error.empty()) return sample.fileName + ": " + w.error;
    const std::filesystem::path path = dir / sample.fileName;
    const std::filesystem::path temp = dir / (sample.fileName + ".partial");
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>((*w).data()), std::streamsize((*w).size()));
      // Pushes buffered bytes out so that a full disk shows up in the test below; the destructor
      // would hide the failure. The block closes the file before the rename.
      file.flush();
      if (!file) return "cannot write " + temp.string();
    }
    // The data takes its final name only when complete, so a failed write leaves an existing
    // sample as it was.
    std::filesystem::rename(temp, path, ec);
    if (ec) return "cannot write " + path.string() + ": " + ec.message();
    if (written) written->push_back(path);
  }
  return {};
}

}  // namespace bundle_tool
