// Test helpers that take a good bundle apart and put a changed one together again, so hostile
// files are made from real ones and differ from them in exactly one way.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bundles_test {

using Bytes = std::vector<std::uint8_t>;

// Rewrites the JSON chunk; chunk lengths and padding are made right again.
Bytes editJson(const Bytes& glb, const std::function<void(nlohmann::json&)>& edit);
// Rewrites the BIN chunk, with the JSON at hand to find accessors.
Bytes editBin(const Bytes& glb, const std::function<void(const nlohmann::json&, Bytes&)>& edit);
// Replaces the JSON chunk with any text (padded with spaces).
Bytes withJsonText(const Bytes& glb, const std::string& text);
// Overwrites a little-endian 32-bit value at `offset`.
Bytes set32(Bytes glb, std::size_t offset, std::uint32_t value);
// Offset of the BIN chunk's header in the file.
std::size_t binChunkOffset(const Bytes& glb);

}  // namespace bundles_test
