/*
 * Trains a two-level tree of binary words, sorts the descriptors of all targets into one list per
 * word, and finds for each query descriptor the nearest index descriptor and the best distance to
 * a different target. Training clusters the sample into coarse words and then each group again
 * into fine ones. build lays the lists end to end in flat arrays, cut up by offsets_, and search
 * scans the slices its probes name. The vocabulary's fingerprint tells whether the words stored
 * with a target belong to this vocabulary.
 */
#include "reco/binary_index.h"

#include "reco/distances.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>

namespace reco {

namespace {

// Bitwise majority of the members: the binary counterpart of a mean.
Descriptor majority(const std::vector<Descriptor>& all, const std::vector<std::uint32_t>& members) {
  int counts[256] = {};
  for (auto m : members) {
    const Descriptor& d = all[m];
    for (int w = 0; w < 4; ++w) {
      std::uint64_t bits = d[w];
      while (bits) {
        int b = std::countr_zero(bits);
        ++counts[w * 64 + b];
        // Clears the lowest set bit, so the loop runs once per set bit and not 64 times per word.
        bits &= bits - 1;
      }
    }
  }
  Descriptor out{};
  for (int i = 0; i < 256; ++i) {
    // A bit needs a strict majority, so a tie gives 0: of 4 members, 2 with the bit set give 4 >
    // 4, false, while 3 give 6 > 4, true.
    if (2 * counts[i] > static_cast<int>(members.size())) out[i / 64] |= std::uint64_t(1) << (i % 64);
  }
  return out;
}

RECO_POPCOUNT_CLONES
int nearest(const std::vector<Descriptor>& centres, const Descriptor& d) {
  // 999 lies above the largest possible distance of 256, so the first centre is always taken. On a
  // tie the lower index stays; with no centres the result is 0.
  int best = 0, bestDist = 999;
  for (int i = 0; i < static_cast<int>(centres.size()); ++i) {
    int dist = hamming(centres[i], d);
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  }
  return best;
}

// Like k-means with Hamming distance and bitwise majority. It returns at most k centres, fewer
// when there are fewer members, and hands the final grouping to clusters when that is not null.
std::vector<Descriptor> kMajority(const std::vector<Descriptor>& all, const std::vector<std::uint32_t>& members, int k,
                                  std::mt19937& rng, std::vector<std::vector<std::uint32_t>>* clusters) {
  std::vector<std::uint32_t> order = members;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Descriptor> centres;
  for (int i = 0; i < k && i < static_cast<int>(order.size()); ++i) centres.push_back(all[order[i]]);
  std::vector<std::vector<std::uint32_t>> groups;
  for (int iter = 0; iter < 6; ++iter) {
    groups.assign(centres.size(), {});
    for (auto m : members) groups[nearest(centres, all[m])].push_back(m);
    for (std::size_t c = 0; c < centres.size(); ++c) {
      if (groups[c].empty()) {
        // A centre that attracted no member restarts at a random member, which keeps the number of
        // centres fixed.
        centres[c] = all[order[rng() % order.size()]];
      } else {
        centres[c] = majority(all, groups[c]);
      }
    }
  }
  // The last round moved the centres after grouping, so the members are grouped once more to match
  // the centres returned. A group can still be empty here, which train handles.
  groups.assign(centres.size(), {});
  for (auto m : members) groups[nearest(centres, all[m])].push_back(m);
  if (clusters) *clusters = std::move(groups);
  return centres;
}

// The n nearest centres to q, nearest first (distance, index).
RECO_POPCOUNT_CLONES
int nearestCentres(const std::vector<Descriptor>& centres, const Descriptor& q, int n, std::pair<int, int>* picked) {
  int count = 0;
  for (int i = 0; i < static_cast<int>(centres.size()); ++i) {
    // Pairs compare by distance and then by index, so equal distances are ordered by the lower
    // index. picked needs room for n entries, and n must be at least 1.
    std::pair<int, int> cand{hamming(centres[i], q), i};
    if (count < n) {
      picked[count++] = cand;
    } else if (cand < picked[n - 1]) {
      picked[n - 1] = cand;
    } else {
      continue;
    }
    // Moves the new entry forward to its place; the entries before it are already sorted.
    for (int j = count - 1; j > 0 && picked[j] < picked[j - 1]; --j) std::swap(picked[j], picked[j - 1]);
  }
  return count;
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Vocabulary Vocabulary::train(const std::vector<Descriptor>& input) {
  Vocabulary v;
  if (input.empty()) return v;
  // The fixed seed makes every run over the same sample draw the same random sequence.
  std::mt19937 rng(20261223);
  constexpr std::size_t kMaxSample = 200000;
  std::vector<Descriptor> sample;
  if (input.size() > kMaxSample) {
    std::vector<std::uint32_t> idx(input.size());
    std::iota(idx.begin(), idx.end(), 0u);
    std::shuffle(idx.begin(), idx.end(), rng);
    for (std::size_t i = 0; i < kMaxSample; ++i) sample.push_back(input[idx[i]]);
  } else {
    sample = input;
  }
  std::vector<std::uint32_t> all(sample.size());
  std::iota(all.begin(), all.end(), 0u);
  // One coarse word per 400 descriptors, from 1 to 64: a sample of 10,000 gives 25, and 25,600 or
  // more give 64.
  int k1 = std::clamp(static_cast<int>(sample.size() / 400), 1, kFan);
  std::vector<std::vector<std::uint32_t>> groups;
  v.coarse_ = kMajority(sample, all, k1, rng, &groups);
  v.fine_.resize(v.coarse_.size());
  for (std::size_t c = 0; c < v.coarse_.size(); ++c) {
    if (groups[c].empty()) {
      // Each coarse word needs at least one fine word, because word() looks up a fine index in
      // whichever coarse word is nearest. The coarse centre itself serves as that word.
      v.fine_[c] = {v.coarse_[c]};
      continue;
    }
    // One fine word per 20 members: a group of 400 gives 20, and 1,280 or more give 64.
    int k2 = std::clamp(static_cast<int>(groups[c].size() / 20), 1, kFan);
    v.fine_[c] = kMajority(sample, groups[c], k2, rng, nullptr);
  }
  v.computeFingerprint();
  return v;
}

std::uint32_t Vocabulary::word(const Descriptor& d) const {
  int c = nearest(coarse_, d);
  // Numbers are spaced kFan apart per coarse word, so coarse 3 and fine 5 give 197. A coarse word
  // with fewer fine words leaves gaps, whose lists stay empty. The vocabulary must not be empty,
  // as fine_[c] is read unconditionally.
  return static_cast<std::uint32_t>(c * kFan + nearest(fine_[c], d));
}

void Vocabulary::nearestWords(const Descriptor& d, int coarseProbes, int fineProbes, std::vector<std::uint32_t>& out,
                              int coarseSlack, int fineSlack) const {
  out.clear();
  auto best = nearestCentres;
  std::pair<int, int> coarse[8], fine[8];
  int nc = best(coarse_, d, std::clamp(coarseProbes, 1, 8), coarse);
  // The candidates are sorted, so the first one beyond the slack ends the loop. With slack 8 and
  // distances 40, 47 and 50, the second stays (7 farther) and the third goes (10 farther). Fine
  // slack is measured within each coarse word, not across them.
  for (int i = 0; i < nc && coarse[i].first - coarse[0].first <= coarseSlack; ++i) {
    int c = coarse[i].second;
    int nf = best(fine_[c], d, std::clamp(fineProbes, 1, 8), fine);
    for (int j = 0; j < nf && fine[j].first - fine[0].first <= fineSlack; ++j) {
      out.push_back(static_cast<std::uint32_t>(c * kFan + fine[j].second));
    }
  }
}

std::vector<std::uint32_t> Vocabulary::assign(const std::vector<Descriptor>& descriptors) const {
  std::vector<std::uint32_t> words;
  words.reserve(descriptors.size());
  for (const auto& d : descriptors) words.push_back(word(d));
  return words;
}

void Vocabulary::computeFingerprint() {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  mix(coarse_.size());
  for (const auto& c : coarse_) for (auto w : c) mix(w);
  for (const auto& f : fine_) {
    // Mixing in each list's length makes the split into lists count, not just the run of
    // descriptors.
    mix(f.size());
    for (const auto& c : f) for (auto w : c) mix(w);
  }
  fingerprint_ = h;
}

// Layout: the coarse count, then for each coarse word its 32 bytes, its fine count and 32 bytes
// per fine word. One coarse word with one fine word takes 4 + 32 + 4 + 32 = 72 bytes. The
// fingerprint is not stored; deserialize computes it again.
std::vector<std::uint8_t> Vocabulary::serialize() const {
  std::vector<std::uint8_t> out;
  putU32(out, static_cast<std::uint32_t>(coarse_.size()));
  auto putDesc = [&](const Descriptor& d) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(d.data());
    out.insert(out.end(), p, p + 32);
  };
  for (std::size_t c = 0; c < coarse_.size(); ++c) {
    putDesc(coarse_[c]);
    putU32(out, static_cast<std::uint32_t>(fine_[c].size()));
    for (const auto& f : fine_[c]) putDesc(f);
  }
  return out;
}

Vocabulary Vocabulary::deserialize(const std::vector<std::uint8_t>& bytes) {
  Vocabulary v;
  std::size_t pos = 0;
  auto need = [&](std::size_t n) {
    if (pos + n > bytes.size()) throw std::runtime_error("vocabulary is truncated");
  };
  auto getU32 = [&] {
    need(4);
    std::uint32_t x = 0;
    for (int i = 0; i < 4; ++i) x |= std::uint32_t(bytes[pos + i]) << (8 * i);
    pos += 4;
    return x;
  };
  auto getDesc = [&] {
    need(32);
    Descriptor d;
    std::memcpy(d.data(), &bytes[pos], 32);
    pos += 32;
    return d;
  };
  std::uint32_t k1 = getU32();
  if (k1 > kFan) throw std::runtime_error("vocabulary has too many words");
  for (std::uint32_t c = 0; c < k1; ++c) {
    v.coarse_.push_back(getDesc());
    std::uint32_t k2 = getU32();
    // No fine words would make word() return a number that stands for no centre, and more than
    // kFan would run into the next coarse word's numbers.
    if (k2 == 0 || k2 > kFan) throw std::runtime_error("vocabulary has a bad word count");
    std::vector<Descriptor> fine;
    for (std::uint32_t j = 0; j < k2; ++j) fine.push_back(getDesc());
    v.fine_.push_back(std::move(fine));
  }
  if (pos != bytes.size()) throw std::runtime_error("vocabulary has trailing bytes");
  v.computeFingerprint();
  return v;
}

void BinaryIndex::build(std::shared_ptr<const Vocabulary> vocabulary,
                        std::vector<std::shared_ptr<const IndexedTarget>> targets) {
  vocabulary_ = std::move(vocabulary);
  targets_ = std::move(targets);
  // Without a usable vocabulary there is a single list holding everything, which search reads
  // exhaustively.
  std::uint32_t words = vocabulary_ && !vocabulary_->empty() ? vocabulary_->wordCount() : 1;
  std::vector<std::vector<std::uint32_t>> recomputed(targets_.size());
  offsets_.assign(words + 1, 0);
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    const auto& target = *targets_[t];
    const std::vector<std::uint32_t>* ws = &target.words;
    // Stored words are used only when they were made by this vocabulary and there is one per
    // feature; otherwise they are computed here, leaving the shared target unchanged.
    if (vocabulary_ && !vocabulary_->empty() &&
        (target.wordsOf != vocabulary_->fingerprint() || target.words.size() != target.features.size())) {
      recomputed[t] = vocabulary_->assign(target.features.descriptors);
      ws = &recomputed[t];
    }
    for (std::size_t i = 0; i < target.features.size(); ++i) {
      std::uint32_t w = words == 1 ? 0 : (*ws)[i];
      // Counts go one slot up so that the running sum turns them into start offsets: list sizes 2,
      // 0 and 3 become offsets 0, 2, 2, 5, and list w spans offsets_[w] to offsets_[w + 1].
      ++offsets_[w + 1];
    }
  }
  for (std::uint32_t w = 0; w < words; ++w) offsets_[w + 1] += offsets_[w];
  std::size_t total = offsets_[words];
  descs_.assign(total, Descriptor{});
  owner_.assign(total, 0);
  feature_.assign(total, 0);
  // fill holds the next free place of each list. This pass must choose the same words as the
  // counting pass, or entries would spill into neighbouring lists.
  std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    const auto& target = *targets_[t];
    const std::vector<std::uint32_t>& ws = recomputed[t].empty() ? target.words : recomputed[t];
    for (std::size_t i = 0; i < target.features.size(); ++i) {
      std::uint32_t w = words == 1 ? 0 : ws[i];
      std::uint32_t at = fill[w]++;
      descs_[at] = target.features.descriptors[i];
      owner_[at] = static_cast<std::uint32_t>(t);
      feature_[at] = static_cast<std::uint32_t>(i);
    }
  }
}

namespace {

// The nearest index descriptor in [begin, end) and the nearest of any other target. Only a
// descriptor nearer than the best other target so far can change either.
void scanRange(const Descriptor& q, const Descriptor* descs, const std::uint32_t* owner, const std::uint32_t* feature,
               std::size_t begin, std::size_t end, Neighbour& n) {
  std::uint32_t near[kDistanceRun];
  std::uint16_t dist[kDistanceRun];
  for (std::size_t run = begin; run < end; run += kDistanceRun) {
    // The limit is fixed for the whole run while n may improve within it, so each hit is compared
    // again below. n also carries over from one list to the next.
    std::size_t found = nearerThan(q, descs + run, std::min(kDistanceRun, end - run), n.otherTarget, near, dist);
    for (std::size_t k = 0; k < found; ++k) {
      int d = dist[k];
      std::size_t i = run + near[k];
      if (d < n.distance) {
        // A new best from another target pushes the old best down to otherTarget. Target A at 50,
        // B at 40, then A at 45 leaves B with distance 40 and otherTarget first 50, then 45.
        if (owner[i] != n.target && n.distance < n.otherTarget) n.otherTarget = n.distance;
        n.distance = d;
        n.target = owner[i];
        n.feature = feature[i];
      } else if (d < n.otherTarget && owner[i] != n.target) {
        n.otherTarget = d;
      }
    }
  }
}

}  // namespace

void BinaryIndex::search(const std::vector<Descriptor>& query, IndexMode mode, const SearchOptions& options,
                         std::vector<Neighbour>& out, std::uint64_t* scanned) const {
  out.assign(query.size(), Neighbour{});
  // Inverted mode without a usable vocabulary falls back to the exhaustive scan.
  bool inverted = mode == IndexMode::inverted && vocabulary_ && !vocabulary_->empty();
  std::uint64_t compared = 0;
  if (!inverted) {
    for (std::size_t qi = 0; qi < query.size(); ++qi) {
      scanRange(query[qi], descs_.data(), owner_.data(), feature_.data(), 0, descs_.size(), out[qi]);
      compared += descs_.size();
    }
    if (scanned) *scanned = compared;
    return;
  }
  // At thousands of targets the lists are hundreds of megabytes and a query reads tens of them
  // per descriptor: the scan waits on memory, not on popcount. Many query descriptors probe the
  // same word, so the probes go list by list, in memory order, and a list is read from memory
  // once for all the descriptors that probe it. Which neighbour a descriptor gets does not
  // depend on the order its lists are scanned in (a tie between two targets counts as
  // ambiguous either way).
  std::vector<std::uint32_t> words;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> probes;  // word, query descriptor
  // Four is two coarse times two fine probes, the default options; more probes only make the
  // vector grow.
  probes.reserve(query.size() * 4);
  for (std::size_t qi = 0; qi < query.size(); ++qi) {
    vocabulary_->nearestWords(query[qi], options.coarseProbes, options.fineProbes, words, options.coarseSlack,
                              options.fineSlack);
    for (auto w : words) probes.emplace_back(w, static_cast<std::uint32_t>(qi));
  }
  std::sort(probes.begin(), probes.end());
  for (const auto& [w, qi] : probes) {
    scanRange(query[qi], descs_.data(), owner_.data(), feature_.data(), offsets_[w], offsets_[w + 1], out[qi]);
    // A list counts once for each query descriptor that probes it, so the total can exceed the
    // index size.
    compared += offsets_[w + 1] - offsets_[w];
  }
  if (scanned) *scanned = compared;
}

std::size_t BinaryIndex::memoryBytes() const {
  // An estimate from element counts, not capacities: 32 bytes per descriptor plus 4 each for
  // owner_ and feature_. The vocabulary is not included, and shared targets count in full.
  std::size_t bytes = offsets_.size() * 4 + descs_.size() * (32 + 8);
  for (const auto& t : targets_) {
    bytes += t->features.size() * (sizeof(Keypoint) + sizeof(Descriptor) + 4) + t->id.size() + t->featureFile.size();
  }
  return bytes;
}

}  // namespace reco
