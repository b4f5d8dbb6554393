/*
 * Turns a generation number on disk into a searchable snapshot and answers queries from it. A
 * manifest names the vocabulary and the targets' feature files with their checksums; loadSnapshot
 * reads what it names, shares unchanged parts with the previous snapshot and builds the index
 * last. loadLastGood picks the generation from CURRENT and steps back to older ones when loading
 * throws. search then works on a finished, const snapshot in two stages: near descriptors vote for
 * targets, and the targets with the most votes are examined one by one.
 */
#include "reco/generation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "reco/feature_file.h"

namespace reco::detail {

namespace {

// Lowest byte first whatever the machine's own byte order, which is how Reader::u64 puts it
// together again: 258 becomes 2, 1 and six zeros.
void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putText(std::vector<std::uint8_t>& out, const std::string& s) {
  putU64(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// Moves `pos` past each value it reads and throws rather than run over the end. It holds only a
// reference, so the payload must outlive it.
struct Reader {
  const std::vector<std::uint8_t>& b;
  std::size_t pos = 0;
  std::uint64_t u64() {
    if (pos + 8 > b.size()) throw std::runtime_error("manifest is truncated");
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[pos + i]) << (8 * i);
    pos += 8;
    return v;
  }
  std::string text() {
    auto n = u64();
    // The 4096 limit is tested first because it also keeps `pos + n` from wrapping round on a huge
    // length, which could then pass the second test.
    if (n > 4096 || pos + n > b.size()) throw std::runtime_error("manifest has a bad name");
    std::string s(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return s;
  }
};

}  // namespace

// The fields carry no tags, so decodeManifest has to read them in exactly this order; change both
// together.
std::vector<std::uint8_t> encodeManifest(const Manifest& m) {
  std::vector<std::uint8_t> out;
  putU64(out, m.generation);
  putText(out, m.vocabularyFile);
  putU64(out, m.vocabularyChecksum);
  putU64(out, m.targets.size());
  for (const auto& t : m.targets) {
    putText(out, t.id);
    putText(out, t.featureFile);
    putU64(out, t.checksum);
  }
  return frame("QRGN", out);
}

Manifest decodeManifest(const std::vector<std::uint8_t>& bytes) {
  auto payload = unframe("QRGN", bytes);
  Reader r{payload};
  Manifest m;
  m.generation = r.u64();
  m.vocabularyFile = r.text();
  m.vocabularyChecksum = r.u64();
  auto n = r.u64();
  // Nothing is reserved from the count, so one that is under this limit but larger than the
  // entries present just ends in a throw from Reader.
  if (n > 10'000'000) throw std::runtime_error("manifest has a bad target count");
  for (std::uint64_t i = 0; i < n; ++i) {
    ManifestEntry e;
    e.id = r.text();
    e.featureFile = r.text();
    e.checksum = r.u64();
    m.targets.push_back(std::move(e));
  }
  if (r.pos != payload.size()) throw std::runtime_error("manifest has trailing bytes");
  return m;
}

fs::path generationPath(const fs::path& dir, std::uint64_t generation) {
  return dir / "generations" / (std::to_string(generation) + ".gen");
}

// None when the file cannot be opened or does not begin with a number; loadLastGood then goes by
// the file names in the generations folder.
std::optional<std::uint64_t> readCurrent(const fs::path& dir) {
  std::ifstream in(dir / "CURRENT");
  std::uint64_t n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

// Call it once the generation's own file is in place: loadLastGood starts from this number and
// falls back to an older one if that file is missing.
void writeCurrent(const fs::path& dir, std::uint64_t generation) {
  std::string text = std::to_string(generation) + "\n";
  writeFileAtomically(dir / "CURRENT", std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Throws if a file it has to read is missing or damaged, so a half-loaded snapshot never reaches
// the caller. `previous` may be null; then everything is read from disk.
std::shared_ptr<const Snapshot> loadSnapshot(const fs::path& dir, std::uint64_t generation, const Snapshot* previous) {
  auto bytes = readFile(generationPath(dir, generation));
  if (!bytes) throw std::runtime_error("generation " + std::to_string(generation) + " is missing");
  auto snap = std::make_shared<Snapshot>();
  snap->manifest = decodeManifest(*bytes);
  if (snap->manifest.generation != generation) throw std::runtime_error("generation file names another generation");
  snap->generation = generation;

  if (!snap->manifest.vocabularyFile.empty()) {
    if (previous && previous->vocabulary && previous->manifest.vocabularyFile == snap->manifest.vocabularyFile &&
        previous->manifest.vocabularyChecksum == snap->manifest.vocabularyChecksum) {
      snap->vocabulary = previous->vocabulary;
    } else {
      auto vb = readFile(dir / "index" / snap->manifest.vocabularyFile);
      if (!vb) throw std::runtime_error("vocabulary " + snap->manifest.vocabularyFile + " is missing");
      if (checksum(vb->data(), vb->size()) != snap->manifest.vocabularyChecksum) {
        throw std::runtime_error("vocabulary " + snap->manifest.vocabularyFile + " is damaged");
      }
      snap->vocabulary = std::make_shared<Vocabulary>(Vocabulary::deserialize(unframe("QRVC", *vb)));
    }
  }

  std::unordered_map<std::string, std::shared_ptr<const IndexedTarget>> known;
  if (previous) {
    for (const auto& t : previous->index.targets()) known.emplace(t->featureFile, t);
  }
  std::vector<std::shared_ptr<const IndexedTarget>> targets;
  targets.reserve(snap->manifest.targets.size());
  for (const auto& e : snap->manifest.targets) {
    // The file name alone decides the reuse, with neither a read nor a checksum, so a feature
    // file's name must stand for one fixed content.
    if (auto it = known.find(e.featureFile); it != known.end()) {
      targets.push_back(it->second);
      continue;
    }
    auto fb = readFile(dir / "features" / e.featureFile);
    if (!fb) throw std::runtime_error("features of target " + e.id + " are missing");
    if (checksum(fb->data(), fb->size()) != e.checksum) throw std::runtime_error("features of target " + e.id + " are damaged");
    FeatureFile f = decodeFeatureFile(*fb);
    auto t = std::make_shared<IndexedTarget>();
    t->id = e.id;
    t->featureFile = e.featureFile;
    t->features = std::move(f.features);
    t->words = std::move(f.words);
    t->wordsOf = f.wordsOf;
    targets.push_back(std::move(t));
  }
  // Words that belong to an older vocabulary are assigned again once, here, so that later
  // generations reuse them instead of every index build doing it.
  if (snap->vocabulary) {
    for (auto& t : targets) {
      if (t->wordsOf == snap->vocabulary->fingerprint() && t->words.size() == t->features.size()) continue;
      // The target may be shared with the previous snapshot, which searches can still be using, so
      // the new words go into a copy.
      auto copy = std::make_shared<IndexedTarget>(*t);
      copy->words = snap->vocabulary->assign(copy->features.descriptors);
      copy->wordsOf = snap->vocabulary->fingerprint();
      t = std::move(copy);
    }
  }
  snap->index.build(snap->vocabulary, std::move(targets));
  return snap;
}

// A null result means that `previous` is already the newest usable generation and stays in use. An
// empty snapshot means that nothing could be loaded.
std::shared_ptr<const Snapshot> loadLastGood(const fs::path& dir, const Snapshot* previous,
                                             const std::function<void(const std::string&)>& log) {
  auto current = readCurrent(dir);
  if (!current) {
    // A folder cut off before its first pointer was written: take the newest manifest there is.
    std::uint64_t newest = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "generations", ec)) {
      try {
        newest = std::max<std::uint64_t>(newest, std::stoull(entry.path().stem().string()));
      } catch (const std::exception&) {
      }
    }
    if (newest == 0) return std::make_shared<Snapshot>();
    current = newest;
  }
  for (std::uint64_t g = *current; g > 0; --g) {
    if (previous && previous->generation == g) return std::shared_ptr<const Snapshot>();  // keep the old one
    try {
      return loadSnapshot(dir, g, previous);
    } catch (const std::exception& e) {
      if (log) log("target folder generation " + std::to_string(g) + " is unusable (" + e.what() + "), trying an older one");
    }
    // Bounds the walk back: from generation 100, the last one tried is 35.
    if (*current - g > 64) break;
  }
  return std::make_shared<Snapshot>();
}

std::vector<Found> search(const Snapshot& snapshot, const Features& query, const QueryOptions& options) {
  std::vector<Found> found;
  const auto& targets = snapshot.index.targets();
  if (targets.empty() || query.size() < 4) return found;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  SearchCost cost;
  auto t0 = Clock::now();
  std::vector<Neighbour> neighbours;
  snapshot.index.search(query.descriptors, options.mode, options.search, neighbours, &cost.scanned);
  auto t1 = Clock::now();
  std::unordered_map<std::uint32_t, int> votes;
  for (const auto& n : neighbours) {
    if (n.distance > 64) continue;
    // A neighbour votes only when clearly nearer than `otherTarget`: against 60 the bound is 54,
    // so 50 votes and 55 does not. The value 999 skips this test.
    if (n.otherTarget != 999 && n.distance >= 0.9 * n.otherTarget) continue;
    ++votes[n.target];
  }
  std::vector<std::pair<int, std::uint32_t>> ranked;
  // With weak candidates allowed, the lower of the two limits lets them into the ranking; the loop
  // below then caps their number.
  int weakest = options.maxWeakCandidates > 0 ? std::min(options.minVotes, options.weakVotes) : options.minVotes;
  for (auto [t, v] : votes) {
    if (v >= weakest) ranked.emplace_back(v, t);
  }
  // Equal votes go by slot, since the map's own order is not fixed and the cuts below would
  // otherwise vary.
  std::sort(ranked.begin(), ranked.end(), [](auto a, auto b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  // Most votes first, so the weak ones kept are those with the most votes among them.
  int weak = 0;
  std::size_t kept = 0;
  for (const auto& r : ranked) {
    // With minVotes 8, weakVotes 5 and maxWeakCandidates 2, votes of 12, 7, 6 and 5 keep the first
    // three.
    if (r.first < options.minVotes && ++weak > options.maxWeakCandidates) continue;
    ranked[kept++] = r;
  }
  ranked.resize(kept);
  // Counted before the cut to maxCandidates, so it can exceed `cost.verified`.
  cost.candidates = static_cast<int>(ranked.size());
  if (static_cast<int>(ranked.size()) > options.maxCandidates) ranked.resize(options.maxCandidates);
  auto t2 = Clock::now();
  if (options.examined) options.examined->clear();
  for (auto [v, t] : ranked) {
    ++cost.verified;
    Verified verified = examineCandidate(query, targets[t]->features, options.verify);
    if (options.examined) options.examined->push_back({t, v, verified});
    if (!verified.rejected) found.push_back({t, verified});
  }
  auto t3 = Clock::now();
  cost.indexMs = ms(t0, t1);
  cost.voteMs = ms(t1, t2);
  cost.verifyMs = ms(t2, t3);
  if (options.cost) *options.cost = cost;
  // Votes no longer matter here: results rank by inliers, ties by slot, and the cut to maxResults
  // must follow this sort to keep the best.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.verified.inliers != b.verified.inliers ? a.verified.inliers > b.verified.inliers : a.slot < b.slot;
  });
  if (static_cast<int>(found.size()) > options.maxResults) found.resize(options.maxResults);
  return found;
}

}  // namespace reco::detail
