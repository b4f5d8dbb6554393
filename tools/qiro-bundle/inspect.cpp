/*
 * Turns a loaded bundle into a text report. describe goes through the bundle's lists one after
 * another and appends to a single string stream; for each template it hands the stream to tree,
 * which follows the child indexes down from node 0 and adds what extrasText finds on each node.
 * Floats pass through num, alone or by way of list, so they look the same in every section.
 * Indexes that link the lists are used unchecked, so the data must already be consistent, as it is
 * when it comes from the loader.
 */
#include "tools/qiro-bundle/inspect.h"

#include <cstdio>
#include <sstream>

namespace bundle_tool {
namespace {

using namespace platform::bundles;

// Rounds to three decimals, then strips what carries no information: "2.500" becomes "2.5" and
// "3.000" becomes "3". The decimal point stops the stripping, so "100.000" keeps its own zeros and
// ends as "100". A tiny negative such as -0.0001 is printed as "-0.000" and would end as "-0",
// hence the last replacement.
std::string num(float v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", double(v));
  std::string s = buffer;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

template <std::size_t N>
std::string list(const std::array<float, N>& v) {
  std::string s = "(";
  for (std::size_t i = 0; i < N; ++i) s += (i ? ", " : "") + num(v[i]);
  return s + ")";
}

// Each part starts with two spaces, so the result can be put straight behind the node's transform.
// A node that is active and has no extras gives an empty string.
std::string extrasText(const ObjectExtras& e) {
  std::string s;
  if (!e.active) s += "  inactive";
  if (e.audioSource) {
    const AudioSourceData& a = *e.audioSource;
    s += "  audioSource(sound " + std::to_string(a.sound) + (a.playOnAwake ? ", playOnAwake" : "") +
         (a.loop ? ", loop" : "") + ", volume " + num(a.volume) + ")";
  }
  if (e.boxCollider) {
    const BoxColliderData& b = *e.boxCollider;
    s += "  boxCollider(" + (b.name.empty() ? std::string() : "'" + b.name + "', ") + "center " + list(b.center) +
         ", size " + list(b.size) + ")";
  }
  if (e.particles) {
    const ParticlesData& p = *e.particles;
    s += "  particles(startSize " + num(p.startSize) + ", startSpeed " + num(p.startSpeed) + ", rate " + num(p.rate) +
         ", lifetime " + num(p.lifetime) + ", color " + list(p.color) + ", max " + std::to_string(p.maxParticles) + ")";
  }
  for (const ComponentData& c : e.components) s += "  component " + c.type + " " + c.fieldsJson;
  return s;
}

// Prints a node and then its children, two spaces deeper per level. The transform is left out for
// index 0, the template's root. The child links must form a tree, since a cycle would never end
// the recursion.
void tree(std::ostringstream& out, const Template& t, int index, int depth) {
  const TemplateNode& n = t.nodes[std::size_t(index)];
  out << std::string(std::size_t(4 + 2 * depth), ' ') << n.name;
  if (n.mesh >= 0) out << "  mesh " << n.mesh;
  if (index != 0) out << "  t" << list(n.translation) << " r" << list(n.rotation) << " s" << list(n.scale);
  out << extrasText(n.extras) << "\n";
  for (int c : n.children) tree(out, t, c, depth + 1);
}

const char* alphaName(AlphaMode m) {
  switch (m) {
    case AlphaMode::opaque: return "opaque";
    case AlphaMode::mask: return "mask";
    case AlphaMode::blend: return "blend";
  }
  // The switch has no default, so a compiler that checks enum switches can report a mode added
  // later. This line answers for a value outside the three names.
  return "opaque";
}

}  // namespace

std::string describe(const BundleData& d) {
  std::ostringstream out;
  out << "templates: " << d.templates.size() << "\n";
  for (std::size_t i = 0; i < d.templates.size(); ++i) {
    const Template& t = d.templates[i];
    // The count leaves out the root, so a template needs at least that one node: the subtraction
    // is unsigned, and tree starts at node 0.
    out << "  [" << i << "] " << t.name << ": " << t.nodes.size() - 1 << " nodes";
    if (t.controller >= 0) out << ", controller " << t.controller;
    out << "\n";
    tree(out, t, 0, 0);
  }
  out << "meshes: " << d.meshes.size() << "\n";
  for (std::size_t i = 0; i < d.meshes.size(); ++i) {
    std::size_t vertices = 0, triangles = 0;
    for (const Primitive& p : d.meshes[i].primitives) {
      vertices += p.positions.size();
      // Three indexes make a triangle, so a cube with 36 indexes counts as 12, however many
      // vertices it has.
      triangles += p.indices.size() / 3;
    }
    out << "  [" << i << "] " << d.meshes[i].name << ": " << d.meshes[i].primitives.size() << " primitives, " << vertices
        << " vertices, " << triangles << " triangles\n";
  }
  out << "materials: " << d.materials.size() << "\n";
  for (std::size_t i = 0; i < d.materials.size(); ++i) {
    const Material& m = d.materials[i];
    out << "  [" << i << "] " << m.name << ": shader " << m.shader << ", colour " << list(m.baseColorFactor) << ", "
        << alphaName(m.alphaMode);
    if (m.alphaMode == AlphaMode::mask) out << " " << num(m.alphaCutoff);
    if (m.baseColorTexture >= 0) out << ", texture " << m.baseColorTexture;
    if (m.doubleSided) out << ", double-sided";
    out << "\n";
  }
  out << "textures: " << d.textures.size() << "\n";
  for (std::size_t i = 0; i < d.textures.size(); ++i) {
    out << "  [" << i << "] " << d.textures[i].name << ": " << d.textures[i].mimeType << ", " << d.textures[i].bytes.size() << " bytes\n";
  }
  out << "animations: " << d.animations.size() << "\n";
  for (std::size_t i = 0; i < d.animations.size(); ++i) {
    const Animation& a = d.animations[i];
    out << "  [" << i << "] " << a.name << ": " << a.channels.size() << " channels, " << num(a.duration) << " s, wrap "
        << wrapModeName(a.wrapMode) << "\n";
  }
  out << "controllers: " << d.controllers.size() << "\n";
  for (std::size_t i = 0; i < d.controllers.size(); ++i) {
    const AnimatorController& c = d.controllers[i];
    out << "  [" << i << "] " << c.name << ": clips";
    // Clips and triggers hold positions in d.animations; the report shows the names instead, for
    // example "clips Spin, default Spin, tap -> Spin".
    for (int clip : c.clips) out << " " << d.animations[std::size_t(clip)].name;
    out << ", default " << (c.defaultState.empty() ? "-" : c.defaultState);
    for (const auto& [trigger, clip] : c.triggers) out << ", " << trigger << " -> " << d.animations[std::size_t(clip)].name;
    out << "\n";
  }
  out << "sounds: " << d.sounds.size() << "\n";
  for (std::size_t i = 0; i < d.sounds.size(); ++i) {
    out << "  [" << i << "] " << d.sounds[i].name << ": " << d.sounds[i].mimeType << ", " << d.sounds[i].bytes.size() << " bytes\n";
  }
  return out.str();
}

}  // namespace bundle_tool
