// The app's own data in a bundle's extras (the "qiro" object), read strictly and written back.
// Internal to the bundle library: the loader and the writer share this one description.
//
//   ObjectExtras extras;
//   std::string error = readObjectExtras(nodeJson["extras"], "node 'Cube' (3)", soundCount, extras, nullptr);
//   if (!error.empty()) { /* refuse the bundle with this text */ }
//
// Extras that are not an object, and keys beside "qiro", belong to other tools and are ignored.
// Inside "qiro" every key must be known and of the documented kind, else the read fails with a
// text naming the element and the key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundles/bundle_data.h"

namespace platform::bundles::extras {

// The animator settings on a scene, by clip name; the loader resolves the names.
struct AnimatorExtras {
  std::optional<std::string> defaultState;
  std::map<std::string, std::string> triggers;  // trigger -> clip name
};

struct SoundRef {
  std::string name;
  std::string mimeType;
  int bufferView = -1;
};

// Node extras, or scene extras when `animator` is given (scenes may also carry an "animator").
std::string readObjectExtras(const nlohmann::json& extras, const std::string& where,
                             std::size_t soundCount, ObjectExtras& out, AnimatorExtras* animator);
std::string readMaterialExtras(const nlohmann::json& extras, const std::string& where, std::string& shader);
std::string readAnimationExtras(const nlohmann::json& extras, const std::string& where, WrapMode& wrap);
// The bundle's top-level extras: the list of sounds.
std::string readRootExtras(const nlohmann::json& extras, std::vector<SoundRef>& sounds);

// The extras object to write for each element; null when there is nothing of the app's to say.
nlohmann::json writeObjectExtras(const ObjectExtras& extras, const AnimatorExtras* animator);
nlohmann::json writeMaterialExtras(const std::string& shader);
nlohmann::json writeAnimationExtras(WrapMode wrap);
nlohmann::json writeRootExtras(const std::vector<SoundRef>& sounds);

// Highest "maxParticles" a bundle may ask for.
inline constexpr int kMaxParticles = 100000;

}  // namespace platform::bundles::extras
