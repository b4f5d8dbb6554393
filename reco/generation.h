// Generations of a target folder: the manifest that names the vocabulary and every target's
// feature file with its checksum, the CURRENT pointer, and the in-memory snapshot a query runs
// against. Inside the library only; layout in reco/FORMAT.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "reco/binary_index.h"
#include "reco/verify.h"

namespace reco::detail {

namespace fs = std::filesystem;

struct ManifestEntry {
  std::string id;
  std::string featureFile;  // name inside features/
  std::uint64_t checksum = 0;
};

struct Manifest {
  std::uint64_t generation = 0;
  std::string vocabularyFile;  // name inside index/, empty: none yet
  std::uint64_t vocabularyChecksum = 0;
  std::vector<ManifestEntry> targets;
};

std::vector<std::uint8_t> encodeManifest(const Manifest& m);
Manifest decodeManifest(const std::vector<std::uint8_t>& bytes);  // throws std::runtime_error

fs::path generationPath(const fs::path& dir, std::uint64_t generation);
std::optional<std::uint64_t> readCurrent(const fs::path& dir);
void writeCurrent(const fs::path& dir, std::uint64_t generation);

struct Snapshot {
  std::uint64_t generation = 0;
  std::shared_ptr<const Vocabulary> vocabulary;
  BinaryIndex index;
  Manifest manifest;
};

// Loads generation `generation`, reusing what `previous` already holds (same feature file,
// same vocabulary). Throws std::runtime_error when a file is missing or damaged.
std::shared_ptr<const Snapshot> loadSnapshot(const fs::path& dir, std::uint64_t generation, const Snapshot* previous);
// The newest generation that loads, from CURRENT downwards; an empty snapshot when none does.
// `log` hears about every generation that had to be passed over.
std::shared_ptr<const Snapshot> loadLastGood(const fs::path& dir, const Snapshot* previous,
                                             const std::function<void(const std::string&)>& log);

// One candidate as the search saw it (for diagnostics).
struct Examined {
  std::size_t slot = 0;
  int votes = 0;
  Verified verified;  // verified.rejected: why it was not accepted
};

// Where one search's time went (for the benchmark and the service's own diagnostics).
struct SearchCost {
  double indexMs = 0;     // nearest neighbour of every query descriptor
  double voteMs = 0;
  double verifyMs = 0;    // every candidate's matching, RANSAC and checks
  int candidates = 0;     // candidates that had enough votes
  int verified = 0;       // candidates whose geometry was checked
  std::uint64_t scanned = 0;  // index descriptors compared
};

struct QueryOptions {
  IndexMode mode = IndexMode::inverted;
  SearchOptions search;
  VerifyOptions verify;
  int maxCandidates = 7;
  int minVotes = 3;
  // At ten thousand prints the ratio test leaves a steep or small print as few as two clean
  // votes where chance gives several others three or more. The first `maxWeakCandidates` prints
  // with `weakVotes` (but fewer than minVotes) are verified too, after the others and within
  // maxCandidates: a few of them find most of what any number of them finds, for a fraction of
  // the verification time. At 10,000 picture tiles (three seeds of 400 views and 1,000
  // frames), four of them and eight candidates named 9 views more than two and six, none
  // fewer, with no false accept or wrong target more, for a third more verification; three and
  // seven cost about half of that. 0 turns this off.
  int weakVotes = 2;
  int maxWeakCandidates = 3;
  int maxResults = 3;
  std::vector<Examined>* examined = nullptr;  // when set, every verified candidate, in voting order
  SearchCost* cost = nullptr;  // when set, filled in
};

struct Found {
  std::size_t slot = 0;  // in snapshot.index.targets()
  Verified verified;
};

// Voting over the nearest neighbours, then verification of the best candidates, most inliers first.
std::vector<Found> search(const Snapshot& snapshot, const Features& query, const QueryOptions& options);

}  // namespace reco::detail
