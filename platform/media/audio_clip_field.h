// The `clip` of an AudioSource as a registered field, so that copying a template (instantiate)
// keeps the sound: clips are shared between copies like meshes and textures.
//
// In layout data the field takes only null; clips come from content bundles or code. The scene
// dump shows the clip's name and length.
#pragma once

#include "platform/media/audio.h"
#include "platform/runtime/registry.h"

#include <memory>

namespace platform {

template <>
struct FieldTraits<std::shared_ptr<AudioClip>> {
  static const char* kind() { return "audio clip"; }
  static void load(const Json& j, std::shared_ptr<AudioClip>& out, LoadContext&);
  static Json save(const std::shared_ptr<AudioClip>& clip);
  static void copy(const std::shared_ptr<AudioClip>& from, std::shared_ptr<AudioClip>& to, const CopyContext&) {
    to = from;
  }
};

}  // namespace platform
