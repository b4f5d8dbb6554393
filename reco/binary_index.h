// The search structure over every target's binary descriptors: a two-level vocabulary of binary
// words (trained by k-majority) with one inverted list per word, or an exhaustive scan as the
// baseline.
//
//   reco::Vocabulary v = reco::Vocabulary::train(sample);
//   index.build(&v, targets);                  // targets carry their words (v.assign)
//   index.search(query.descriptors, reco::IndexMode::inverted, neighbours);
//
// Lists hold a copy of their descriptors next to each other, so a probe is one linear
// popcount scan over memory that the prefetcher follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reco/features.h"

namespace reco {

enum class IndexMode { inverted, exhaustive };

class Vocabulary {
 public:
  static constexpr int kFan = 64;  // words per level

  // Deterministic for one sample. Fewer words when the sample is small.
  static Vocabulary train(const std::vector<Descriptor>& sample);

  std::uint32_t wordCount() const { return static_cast<std::uint32_t>(coarse_.size() * kFan); }
  bool empty() const { return coarse_.empty(); }
  std::uint32_t word(const Descriptor& d) const;
  // The `coarseProbes` nearest coarse words and in each the `fineProbes` nearest fine words,
  // leaving out a further word that is more than `coarseSlack` (`fineSlack`) bits farther from d
  // than the nearest one.
  void nearestWords(const Descriptor& d, int coarseProbes, int fineProbes, std::vector<std::uint32_t>& out,
                    int coarseSlack = 256, int fineSlack = 256) const;
  std::vector<std::uint32_t> assign(const std::vector<Descriptor>& descriptors) const;

  std::vector<std::uint8_t> serialize() const;
  static Vocabulary deserialize(const std::vector<std::uint8_t>& bytes);  // throws std::runtime_error
  std::uint64_t fingerprint() const { return fingerprint_; }

 private:
  std::vector<Descriptor> coarse_;
  std::vector<std::vector<Descriptor>> fine_;  // per coarse word, up to kFan
  std::uint64_t fingerprint_ = 0;
  void computeFingerprint();
};

// One target as the index holds it.
struct IndexedTarget {
  std::string id;
  std::string featureFile;  // the file it was read from (identifies the version)
  Features features;
  std::vector<std::uint32_t> words;  // per descriptor, for vocabulary `wordsOf`
  std::uint64_t wordsOf = 0;
};

struct Neighbour {
  std::uint32_t target = 0;   // slot in the index's target list
  std::uint32_t feature = 0;
  int distance = 999;         // 999: none found
  int otherTarget = 999;      // best distance among the other targets
};

struct SearchOptions {
  int coarseProbes = 2;
  int fineProbes = 2;
  // A second list pays only when the descriptor lies near the border between two words: at
  // 10,000 targets, leaving out the farther word when it is more than 8 bits farther reads a
  // quarter fewer index descriptors and names the same targets but for about one view in 200.
  int coarseSlack = 8;
  int fineSlack = 8;
};

class BinaryIndex {
 public:
  void build(std::shared_ptr<const Vocabulary> vocabulary, std::vector<std::shared_ptr<const IndexedTarget>> targets);
  const std::vector<std::shared_ptr<const IndexedTarget>>& targets() const { return targets_; }
  // One neighbour per query descriptor; `scanned`, when given, hears how many index
  // descriptors were compared.
  void search(const std::vector<Descriptor>& query, IndexMode mode, const SearchOptions& options,
              std::vector<Neighbour>& out, std::uint64_t* scanned = nullptr) const;
  std::size_t descriptorCount() const { return descs_.size(); }
  std::size_t memoryBytes() const;

 private:
  std::shared_ptr<const Vocabulary> vocabulary_;
  std::vector<std::shared_ptr<const IndexedTarget>> targets_;
  std::vector<std::uint32_t> offsets_;  // per word, into the arrays below
  std::vector<Descriptor> descs_;
  std::vector<std::uint32_t> owner_;     // target slot
  std::vector<std::uint32_t> feature_;
};

}  // namespace reco
