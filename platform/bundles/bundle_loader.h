// Reads a content bundle (glTF 2.0 binary, ".glb") from memory into BundleData.
//
//   platform::bundles::LoadResult r = platform::bundles::load(bytes, platform::log::redactUrl(url));
//   if (!r) return;            // refused: one error line is in the log, r.error says why
//   use(*r.data);
//
// A malformed, truncated or hostile file is refused, never trusted: every size is checked before
// anything is allocated for it, every index before it is followed. A bundle is self-contained:
// buffers and pictures live in the file (its binary chunk or "data:" URIs); any other URI is
// refused, so loading a bundle never reads a local file. The limits below bound what one bundle
// may cost; docs/content-bundles.md lists them with the extras schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/bundles/bundle_data.h"
#include "platform/runtime/result.h"

namespace platform::bundles {

namespace limits {
inline constexpr std::size_t kMaxFileBytes = 256u * 1024u * 1024u;
inline constexpr std::size_t kMaxJsonBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxJsonDepth = 64;          // nesting of objects and lists
inline constexpr std::size_t kMaxElements = 65536;        // entries of any one top-level list
inline constexpr std::size_t kMaxVertices = 8u * 1024u * 1024u;   // over all primitives
inline constexpr std::size_t kMaxIndices = 3u * kMaxVertices;     // over all primitives
inline constexpr std::size_t kMaxKeyframes = 8u * 1024u * 1024u;  // over all channels
inline constexpr std::size_t kMaxNodeDepth = 1024;        // root to deepest node
inline constexpr std::size_t kMaxTemplateNodes = 262144;  // over all templates (scenes may share nodes)
// Pictures and sounds are copied out of the file; each kind together may not exceed the file limit.
inline constexpr std::size_t kMaxEmbeddedBytes = kMaxFileBytes;
}  // namespace limits

// The bundle's data, or why it was refused (result.h).
using LoadResult = Result<BundleData>;

// `source` names the bundle in the log line of a refusal (a file name or a redacted URL).
LoadResult load(std::span<const std::uint8_t> bytes, std::string_view source = {});

// The same checks without the log line, for tools that report the error themselves.
LoadResult loadQuiet(std::span<const std::uint8_t> bytes);

}  // namespace platform::bundles
