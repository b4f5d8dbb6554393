// Writes BundleData as a content bundle (glTF 2.0 binary) that platform::bundles::load() reads
// back to the same data; the bundle tool packs its sample bundles with it.
//
//   platform::bundles::WriteResult w = platform::bundles::write(data);
//   if (!w.error.empty()) { /* the data is inconsistent; w.error says where */ }
//   saveFile(w.bytes);
//
// Each template becomes one glTF scene: its root node's extras become the scene's extras and its
// root transform is not written (a scene has none). Non-root template nodes are written as glTF
// node number `sourceNode`, which animation channels target, so the numbers of all templates
// together must cover 0..N-1; a node shown by two templates is written once. Every texture gets a
// glTF texture of the same number, so material texture indices stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bundles/bundle_data.h"
#include "platform/runtime/result.h"

namespace platform::bundles {

// The file's bytes, or why the data cannot be written (result.h).
using WriteResult = Result<std::vector<std::uint8_t>>;

WriteResult write(const BundleData& data);

}  // namespace platform::bundles
