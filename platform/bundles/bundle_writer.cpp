/*
 * Turns BundleData into a tinygltf model and serialises it to GLB bytes in memory. Packer owns the
 * model and puts vertex data, key frames, pictures and sounds into one binary buffer: view()
 * appends bytes, floats() and indices() wrap such a view in an accessor, and the numbers they
 * return link the glTF parts together. pack() runs its stages in a fixed order; a stage that finds
 * inconsistent data returns a sentence that ends the work, and an empty string means success.
 * write() hands back either the bytes or an error, which may also come from a caught exception.
 */
#include "platform/bundles/bundle_writer.h"

#include <tiny_gltf.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "platform/bundles/extras_json.h"

namespace platform::bundles {
namespace {

using nlohmann::json;

// Converts the JSON built by the extras writers into tinygltf's own value type, recursing through
// lists and objects. Null ends in the default branch and becomes an empty Value.
tinygltf::Value toValue(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return tinygltf::Value(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return tinygltf::Value(j.get<int>());
    case json::value_t::number_float: return tinygltf::Value(j.get<double>());
    case json::value_t::string: return tinygltf::Value(j.get<std::string>());
    case json::value_t::array: {
      tinygltf::Value::Array a;
      for (const json& x : j) a.push_back(toValue(x));
      return tinygltf::Value(std::move(a));
    }
    case json::value_t::object: {
      tinygltf::Value::Object o;
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = toValue(*it);
      return tinygltf::Value(std::move(o));
    }
    default: return tinygltf::Value();
  }
}

// Builds one model from one BundleData. After a refusal the model stays half filled, so a Packer
// serves for a single pack() call.
class Packer {
 public:
  Packer() {
    model_.asset.version = "2.0";
    model_.asset.generator = "qiro-bundle";
    // The one buffer exists from the start because view() writes to buffers[0] without checking.
    model_.buffers.emplace_back();
  }

  // Appends raw bytes to the shared buffer and returns the number of the new buffer view. The
  // start is padded to a multiple of four because glTF wants accessor data aligned to its
  // component size: after 6 bytes of indices, the next view begins at offset 8. The padding
  // belongs to no view, since byteLength is the unpadded size.
  int view(const void* data, std::size_t size) {
    std::vector<unsigned char>& bin = model_.buffers[0].data;
    while (bin.size() % 4 != 0) bin.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = bin.size();
    v.byteLength = size;
    const auto* bytes = static_cast<const unsigned char*>(data);
    bin.insert(bin.end(), bytes, bytes + size);
    model_.bufferViews.push_back(v);
    return int(model_.bufferViews.size() - 1);
  }

  // Stores count elements of the given number of components, so 24 positions of 3 floats take 24 *
  // 3 * 4 = 288 bytes. The components argument must agree with the glTF type, as nothing here
  // compares them. Bounds are asked for where glTF requires them: on vertex positions and on
  // animation key times.
  int floats(const float* values, std::size_t count, int components, int type, bool withBounds = false) {
    tinygltf::Accessor a;
    a.bufferView = view(values, count * std::size_t(components) * sizeof(float));
    a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    a.count = count;
    a.type = type;
    if (withBounds && count > 0) {
      // Starting from the opposite extremes lets the first element replace both bounds, component
      // by component.
      a.minValues.assign(std::size_t(components), std::numeric_limits<double>::max());
      a.maxValues.assign(std::size_t(components), std::numeric_limits<double>::lowest());
      for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < components; ++c) {
          double v = values[i * std::size_t(components) + std::size_t(c)];
          a.minValues[std::size_t(c)] = std::min(a.minValues[std::size_t(c)], v);
          a.maxValues[std::size_t(c)] = std::max(a.maxValues[std::size_t(c)], v);
        }
      }
    }
    model_.accessors.push_back(a);
    return int(model_.accessors.size() - 1);
  }

  int indices(const std::vector<std::uint32_t>& values) {
    tinygltf::Accessor a;
    a.count = values.size();
    a.type = TINYGLTF_TYPE_SCALAR;
    std::uint32_t top = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    if (top <= 0xFFFF) {
      // The narrowed copy halves the size: 36 indices take 72 bytes instead of 144.
      std::vector<std::uint16_t> shorts(values.begin(), values.end());
      a.bufferView = view(shorts.data(), shorts.size() * 2);
      a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    } else {
      a.bufferView = view(values.data(), values.size() * 4);
      a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    }
    model_.accessors.push_back(a);
    return int(model_.accessors.size() - 1);
  }

  std::string pack(const BundleData& data) {
    std::string e;
    if (!(e = packSounds(data)).empty()) return e;
    packTextures(data);
    if (!(e = packMaterials(data)).empty()) return e;
    if (!(e = packMeshes(data)).empty()) return e;
    if (!(e = packNodes(data)).empty()) return e;
    if (!(e = packAnimations(data)).empty()) return e;
    // The buffer's end is rounded up to a multiple of four, so 10 bytes become (10 + 3) / 4 * 4 =
    // 12.
    model_.buffers[0].data.resize((model_.buffers[0].data.size() + 3) / 4 * 4, 0);
    // glTF does not allow a buffer of length zero, so a bundle without binary data is written with
    // no buffer at all.
    if (model_.buffers[0].data.empty()) model_.buffers.clear();
    return {};
  }

  tinygltf::Model& model() { return model_; }

 private:
  // Writes the sounds' bytes and lists them in the root extras, since core glTF has no sounds. The
  // list keeps the order of data.sounds, because an audio source refers to its sound by position.
  std::string packSounds(const BundleData& data) {
    std::vector<extras::SoundRef> refs;
    for (const Sound& s : data.sounds) {
      if (s.bytes.empty()) return "sound '" + s.name + "' has no bytes";
      extras::SoundRef ref;
      ref.name = s.name;
      ref.mimeType = s.mimeType;
      ref.bufferView = view(s.bytes.data(), s.bytes.size());
      refs.push_back(std::move(ref));
    }
    json root = extras::writeRootExtras(refs);
    if (!root.is_null()) model_.extras = toValue(root);
    return {};
  }

  void packTextures(const BundleData& data) {
    for (std::size_t i = 0; i < data.textures.size(); ++i) {
      const Texture& t = data.textures[i];
      tinygltf::Image image;
      image.name = t.name;
      image.mimeType = t.mimeType;
      image.bufferView = view(t.bytes.data(), t.bytes.size());
      model_.images.push_back(std::move(image));
      tinygltf::Texture texture;
      texture.name = t.name;
      // Image and texture are added in pairs, so both carry the number i.
      texture.source = int(i);
      model_.textures.push_back(std::move(texture));
    }
  }

  std::string packMaterials(const BundleData& data) {
    for (const Material& m : data.materials) {
      tinygltf::Material out;
      out.name = m.name;
      out.pbrMetallicRoughness.baseColorFactor.assign(m.baseColorFactor.begin(), m.baseColorFactor.end());
      // A negative number means no texture and leaves tinygltf's unset index in place.
      if (m.baseColorTexture >= 0) {
        if (std::size_t(m.baseColorTexture) >= data.textures.size()) return "material '" + m.name + "' refers to a missing texture";
        out.pbrMetallicRoughness.baseColorTexture.index = m.baseColorTexture;
      }
      out.alphaMode = m.alphaMode == AlphaMode::mask ? "MASK" : m.alphaMode == AlphaMode::blend ? "BLEND" : "OPAQUE";
      out.alphaCutoff = m.alphaCutoff;
      out.doubleSided = m.doubleSided;
      // The writer returns null for a shader that needs no entry, and the material then gets no
      // extras.
      json ex = extras::writeMaterialExtras(m.shader);
      if (!ex.is_null()) out.extras = toValue(ex);
      model_.materials.push_back(std::move(out));
    }
    return {};
  }

  // Checks a primitive completely before storing any of it, because the accessors below read n
  // elements from each attribute that is present.
  std::string packMeshes(const BundleData& data) {
    for (const Mesh& mesh : data.meshes) {
      tinygltf::Mesh out;
      out.name = mesh.name;
      for (const Primitive& p : mesh.primitives) {
        const std::size_t n = p.positions.size();
        // This also protects positions[0] further down, which needs at least one element.
        if (n == 0) return "mesh '" + mesh.name + "' has a primitive without positions";
        // An attribute is either left out or has one value per vertex: with 24 positions, 0 or 24
        // normals pass and 23 are refused.
        auto sized = [&](std::size_t size) { return size == 0 || size == n; };
        if (!sized(p.normals.size()) || !sized(p.uvs.size()) || !sized(p.colors.size())) {
          return "mesh '" + mesh.name + "' has attributes of different lengths";
        }
        for (std::uint32_t i : p.indices) {
          // With 24 vertices the valid indices are 0 to 23.
          if (i >= n) return "mesh '" + mesh.name + "' has an index past its vertices";
        }
        if (p.material >= 0 && std::size_t(p.material) >= data.materials.size()) return "mesh '" + mesh.name + "' refers to a missing material";
        tinygltf::Primitive prim;
        prim.mode = TINYGLTF_MODE_TRIANGLES;
        prim.material = p.material;
        // The vectors are handed over as one flat run of floats, starting at the first component
        // of the first element.
        prim.attributes["POSITION"] = floats(p.positions[0].data(), n, 3, TINYGLTF_TYPE_VEC3, true);
        if (!p.normals.empty()) prim.attributes["NORMAL"] = floats(p.normals[0].data(), n, 3, TINYGLTF_TYPE_VEC3);
        if (!p.uvs.empty()) prim.attributes["TEXCOORD_0"] = floats(p.uvs[0].data(), n, 2, TINYGLTF_TYPE_VEC2);
        if (!p.colors.empty()) prim.attributes["COLOR_0"] = floats(p.colors[0].data(), n, 4, TINYGLTF_TYPE_VEC4);
        // Without indices the primitive keeps tinygltf's unset value, and glTF then draws the
        // vertices in order.
        if (!p.indices.empty()) prim.indices = indices(p.indices);
        out.primitives.push_back(std::move(prim));
      }
      model_.meshes.push_back(std::move(out));
    }
    return {};
  }

  // Merges the node trees of the templates into one glTF node list, with one scene per template.
  // Inside a template, parents and children are positions in t.nodes; in the file, nodes are known
  // by sourceNode, so links are translated on the way.
  std::string packNodes(const BundleData& data) {
    int count = 0;
    for (const Template& t : data.templates) {
      // Counting starts at 1 because entry 0 is the root, which becomes the scene and not a node.
      // Source numbers 0, 1 and 3 give a count of 4; negative ones do not raise it and are refused
      // in the main loop.
      for (std::size_t i = 1; i < t.nodes.size(); ++i) count = std::max(count, t.nodes[i].sourceNode + 1);
    }
    std::vector<bool> filled(std::size_t(count), false);
    model_.nodes.resize(std::size_t(count));
    for (std::size_t ti = 0; ti < data.templates.size(); ++ti) {
      const Template& t = data.templates[ti];
      if (t.nodes.empty()) return "template '" + t.name + "' has no root node";
      tinygltf::Scene scene;
      scene.name = t.name;
      for (std::size_t i = 1; i < t.nodes.size(); ++i) {
        const TemplateNode& n = t.nodes[i];
        if (n.sourceNode < 0) return "template '" + t.name + "' node '" + n.name + "' has no node number";
        if (n.parent < 0 || std::size_t(n.parent) >= t.nodes.size()) return "template '" + t.name + "' node '" + n.name + "' has no parent";
        if (n.mesh >= 0 && std::size_t(n.mesh) >= data.meshes.size()) return "node '" + n.name + "' refers to a missing mesh";
        // This comes before the test for nodes already written, so that a top-level node shared by
        // two templates is listed in both scenes.
        if (n.parent == 0) scene.nodes.push_back(n.sourceNode);
        // The first template that shows a node supplies its data; later appearances are skipped
        // without being compared.
        if (filled[std::size_t(n.sourceNode)]) continue;
        filled[std::size_t(n.sourceNode)] = true;
        tinygltf::Node& out = model_.nodes[std::size_t(n.sourceNode)];
        out.name = n.name;
        out.mesh = n.mesh;
        // Values equal to glTF's defaults are left out, as a reader assumes the same identity
        // transform.
        if (n.translation != Vec3{0, 0, 0}) out.translation.assign(n.translation.begin(), n.translation.end());
        if (n.rotation != Quat{0, 0, 0, 1}) out.rotation.assign(n.rotation.begin(), n.rotation.end());
        if (n.scale != Vec3{1, 1, 1}) out.scale.assign(n.scale.begin(), n.scale.end());
        for (int c : n.children) {
          // Zero is refused as well, because the root cannot be anyone's child.
          if (c <= 0 || std::size_t(c) >= t.nodes.size()) return "node '" + n.name + "' has a missing child";
          // The child's own number may still be unchecked here; if it is negative, the loop
          // refuses it when it reaches that child.
          out.children.push_back(t.nodes[std::size_t(c)].sourceNode);
        }
        json ex = extras::writeObjectExtras(n.extras, nullptr);
        if (!ex.is_null()) out.extras = toValue(ex);
      }
      extras::AnimatorExtras animator;
      if (t.controller >= 0) {
        if (std::size_t(t.controller) >= data.controllers.size()) return "template '" + t.name + "' refers to a missing controller";
        const AnimatorController& c = data.controllers[std::size_t(t.controller)];
        // An empty name stays unset, because the extras reader refuses an empty defaultState.
        if (!c.defaultState.empty()) animator.defaultState = c.defaultState;
        for (const auto& [trigger, clip] : c.triggers) {
          if (clip < 0 || std::size_t(clip) >= data.animations.size()) return "controller '" + c.name + "' has a trigger for a missing clip";
          // Triggers hold clip numbers in memory but clip names in the file.
          animator.triggers[trigger] = data.animations[std::size_t(clip)].name;
        }
      }
      // The animator is passed even without a controller; the writer leaves out an empty one.
      json ex = extras::writeObjectExtras(t.nodes[0].extras, &animator);
      if (!ex.is_null()) scene.extras = toValue(ex);
      model_.scenes.push_back(std::move(scene));
    }
    for (std::size_t i = 0; i < filled.size(); ++i) {
      // With source numbers 0, 1 and 3, slot 2 was never filled, and the bundle is refused rather
      // than written with a blank node.
      if (!filled[i]) return "node number " + std::to_string(i) + " is used by no template";
    }
    return {};
  }

  std::string packAnimations(const BundleData& data) {
    for (const Animation& a : data.animations) {
      tinygltf::Animation out;
      out.name = a.name;
      for (const AnimationChannel& c : a.channels) {
        // The node list must already have its final size, so packNodes() has to run before this.
        if (c.node < 0 || std::size_t(c.node) >= model_.nodes.size()) return "animation '" + a.name + "' targets a missing node";
        // A rotation key is a quaternion of 4 floats, a translation or scale key has 3; 5 rotation
        // keys therefore need 20 values.
        const int width = c.path == AnimationPath::rotation ? 4 : 3;
        if (c.times.empty() || c.values.size() != c.times.size() * std::size_t(width)) {
          return "animation '" + a.name + "' has a channel whose values do not match its key times";
        }
        tinygltf::AnimationSampler s;
        s.input = floats(c.times.data(), c.times.size(), 1, TINYGLTF_TYPE_SCALAR, true);
        s.output = floats(c.values.data(), c.times.size(), width, width == 4 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3);
        s.interpolation = c.interpolation == Interpolation::step ? "STEP" : "LINEAR";
        out.samplers.push_back(s);
        tinygltf::AnimationChannel ch;
        // Each channel gets a sampler of its own, the one just added.
        ch.sampler = int(out.samplers.size() - 1);
        ch.target_node = c.node;
        ch.target_path = c.path == AnimationPath::rotation ? "rotation" : c.path == AnimationPath::scale ? "scale" : "translation";
        out.channels.push_back(ch);
      }
      json ex = extras::writeAnimationExtras(a.wrapMode);
      if (!ex.is_null()) out.extras = toValue(ex);
      model_.animations.push_back(std::move(out));
    }
    return {};
  }

  // Filled step by step by the pack stages; the numbers they hand out are positions in its lists,
  // so entries are appended and not reordered.
  tinygltf::Model model_;
};

}  // namespace

WriteResult write(const BundleData& data) {
  WriteResult result;
  try {
    Packer packer;
    result.error = packer.pack(data);
    if (!result.error.empty()) return result;
    tinygltf::TinyGLTF writer;
    std::ostringstream stream;
    // The last two arguments turn pretty printing off and the binary container on.
    if (!writer.WriteGltfSceneToStream(&packer.model(), stream, false, true)) {
      result.error = "the glTF writer failed";
      return result;
    }
    const std::string bytes = stream.str();
    result.value.emplace(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    // Running out of memory and errors thrown by the JSON library end here, so the caller sees
    // them as an ordinary refusal.
    result.error = std::string("bundle could not be written: ") + e.what();
  }
  return result;
}

}  // namespace platform::bundles
