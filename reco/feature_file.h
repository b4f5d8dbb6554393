// The store's binary files: a target's features, the vocabulary, a generation's manifest. Each
// is written whole to a temporary file, flushed to disk and renamed over its name, and carries
// a checksum, so that a reader sees either the old file, the new one, or a file it can tell is
// damaged. Layout: reco/FORMAT.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reco/binary_index.h"
#include "reco/features.h"

namespace reco {

// FNV-1a 64 of the bytes.
std::uint64_t checksum(const std::uint8_t* data, std::size_t size);

// Temporary file, fsync, rename, fsync of the folder. Throws std::runtime_error.
void writeFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Removes the temporary files in `folder` that writers which are no longer running left behind
// (killed between creating and renaming them); a running writer's files stay. How many.
int removeAbandonedTemporaryFiles(const std::filesystem::path& folder);
// Whole file; none when it cannot be read.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path);

// A framed file: 4-byte magic, u32 version 1, u64 payload size, payload, u64 checksum of all before.
std::vector<std::uint8_t> frame(const char magic[4], const std::vector<std::uint8_t>& payload);
// The payload; throws std::runtime_error when the magic, size or checksum is wrong.
std::vector<std::uint8_t> unframe(const char magic[4], const std::vector<std::uint8_t>& file);

struct FeatureFile {
  Features features;
  std::vector<std::uint32_t> words;  // empty when no vocabulary was known
  std::uint64_t wordsOf = 0;         // vocabulary fingerprint the words belong to
};
std::vector<std::uint8_t> encodeFeatureFile(const FeatureFile& file);
FeatureFile decodeFeatureFile(const std::vector<std::uint8_t>& bytes);  // throws std::runtime_error

}  // namespace reco
