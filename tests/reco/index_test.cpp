// The inverted index answers list by list for all query descriptors at once; every descriptor
// must still get exactly the neighbour a scan of its own probed lists gives, and the exhaustive
// mode the neighbour over everything.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "reco/binary_index.h"
#include "reco/distances.h"
#include "reco/generation.h"
#include "tests/reco/descriptor_noise.h"

namespace {

using reco_test::noisy;
using reco_test::randomDescriptor;

struct Reference {
  std::uint32_t target = 0;
  int distance = 999;
  int otherTarget = 999;
};

// The nearest descriptor among those whose word is in `words` (or all, when `words` is empty), and
// the nearest of any other target.
Reference reference(const reco::Descriptor& q, const std::vector<std::shared_ptr<const reco::IndexedTarget>>& targets,
                    const std::set<std::uint32_t>* words) {
  Reference r;
  std::vector<std::pair<int, std::uint32_t>> best;  // per target: nearest distance
  for (std::uint32_t t = 0; t < targets.size(); ++t) {
    int nearest = 999;
    for (std::size_t i = 0; i < targets[t]->features.size(); ++i) {
      if (words && !words->count(targets[t]->words[i])) continue;
      nearest = std::min(nearest, reco::hamming(q, targets[t]->features.descriptors[i]));
    }
    if (nearest < 999) best.emplace_back(nearest, t);
  }
  std::sort(best.begin(), best.end());
  if (!best.empty()) {
    r.distance = best[0].first;
    r.target = best[0].second;
  }
  if (best.size() > 1) r.otherTarget = best[1].first;
  return r;
}

TEST(BinaryIndex, EveryQueryDescriptorGetsTheNeighbourOfItsOwnLists) {
  std::mt19937_64 rng(5);
  // Forty targets of a hundred descriptors each; some descriptors shared between targets (a
  // distance tie between two targets must count as ambiguous, whatever the scan order).
  std::vector<reco::Descriptor> sample;
  std::vector<std::shared_ptr<reco::IndexedTarget>> made;
  for (int t = 0; t < 40; ++t) {
    auto target = std::make_shared<reco::IndexedTarget>();
    target->id = "t" + std::to_string(t);
    target->featureFile = target->id + ".feat";
    for (int i = 0; i < 100; ++i) {
      reco::Descriptor d = (t > 0 && i < 5) ? made[t - 1]->features.descriptors[i] : randomDescriptor(rng);
      target->features.descriptors.push_back(d);
      target->features.keypoints.push_back({});
      sample.push_back(d);
    }
    made.push_back(target);
  }
  auto vocabulary = std::make_shared<reco::Vocabulary>(reco::Vocabulary::train(sample));
  ASSERT_GT(vocabulary->wordCount(), 16u);
  std::vector<std::shared_ptr<const reco::IndexedTarget>> targets;
  for (auto& t : made) {
    t->words = vocabulary->assign(t->features.descriptors);
    t->wordsOf = vocabulary->fingerprint();
    targets.push_back(t);
  }
  reco::BinaryIndex index;
  index.build(vocabulary, targets);

  // Queries: near copies of target descriptors (many probe the same lists), exact copies of the
  // shared ones, and strangers.
  std::vector<reco::Descriptor> query;
  for (int i = 0; i < 300; ++i) {
    const auto& t = *targets[rng() % targets.size()];
    const auto& d = t.features.descriptors[rng() % t.features.size()];
    query.push_back(i % 3 == 0 ? randomDescriptor(rng) : i % 3 == 1 ? noisy(d, 20, rng) : d);
  }
  for (int i = 0; i < 5; ++i) query.push_back(targets[1]->features.descriptors[i]);

  for (reco::SearchOptions probes : {reco::SearchOptions{1, 1}, reco::SearchOptions{2, 2}, reco::SearchOptions{3, 2},
                                     reco::SearchOptions{2, 2, 6, 6}, reco::SearchOptions{3, 3, 0, 0}}) {
    std::vector<reco::Neighbour> got;
    std::uint64_t scanned = 0;
    index.search(query, reco::IndexMode::inverted, probes, got, &scanned);
    ASSERT_EQ(got.size(), query.size());
    EXPECT_GT(scanned, 0u);
    EXPECT_LT(scanned, query.size() * index.descriptorCount());
    std::vector<std::uint32_t> words;
    for (std::size_t qi = 0; qi < query.size(); ++qi) {
      vocabulary->nearestWords(query[qi], probes.coarseProbes, probes.fineProbes, words, probes.coarseSlack,
                               probes.fineSlack);
      std::set<std::uint32_t> probed(words.begin(), words.end());
      Reference want = reference(query[qi], targets, &probed);
      SCOPED_TRACE("query descriptor " + std::to_string(qi) + ", probes " + std::to_string(probes.coarseProbes) + "x" +
                   std::to_string(probes.fineProbes) + " slack " +
                   std::to_string(probes.coarseSlack) + "," + std::to_string(probes.fineSlack));
      EXPECT_EQ(got[qi].distance, want.distance);
      EXPECT_EQ(got[qi].otherTarget, want.otherTarget);
      if (want.distance < want.otherTarget) {
        EXPECT_EQ(got[qi].target, want.target);
      }
    }
  }

  std::vector<reco::Neighbour> all;
  index.search(query, reco::IndexMode::exhaustive, {}, all);
  for (std::size_t qi = 0; qi < query.size(); ++qi) {
    Reference want = reference(query[qi], targets, nullptr);
    EXPECT_EQ(all[qi].distance, want.distance) << qi;
    EXPECT_EQ(all[qi].otherTarget, want.otherTarget) << qi;
    if (want.distance < want.otherTarget) {
      EXPECT_EQ(all[qi].target, want.target) << qi;
    }
  }
}

// The look-up's inner loop works four descriptors at a time with a scalar tail; every length
// around those edges and every limit, from none let through to all, must give exactly the
// descriptors a plain comparison gives, in order, in the loop this processor takes and in the
// portable one.
TEST(NearerThan, GivesExactlyTheDescriptorsWithinTheLimitInOrder) {
  std::mt19937_64 rng(11);
  const reco::Descriptor q = randomDescriptor(rng);
  reco::Descriptor far = q;
  for (auto& w : far) w = ~w;  // 256 bits away
  std::vector<reco::Descriptor> run;
  for (std::size_t i = 0; i < reco::kDistanceRun; ++i) {
    run.push_back(i % 17 == 0 ? q : i % 17 == 1 ? far : noisy(q, static_cast<int>(rng() % 160), rng));
  }
  for (std::size_t n : {0, 1, 3, 4, 5, 7, 8, 63, 255, 256}) {
    for (int limit : {0, 1, 30, 64, 100, 256, 257, 999}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", limit " + std::to_string(limit));
      std::vector<std::uint32_t> wantAt;
      std::vector<std::uint16_t> wantDist;
      for (std::size_t i = 0; i < n; ++i) {
        int d = reco::hamming(q, run[i]);
        if (d < limit) {
          wantAt.push_back(static_cast<std::uint32_t>(i));
          wantDist.push_back(static_cast<std::uint16_t>(d));
        }
      }
      for (auto* loop : {&reco::nearerThan, &reco::nearerThanPortable}) {
        std::vector<std::uint32_t> at(reco::kDistanceRun);
        std::vector<std::uint16_t> dist(reco::kDistanceRun);
        std::size_t k = loop(q, run.data(), n, limit, at.data(), dist.data());
        at.resize(k);
        dist.resize(k);
        EXPECT_EQ(at, wantAt) << (loop == &reco::nearerThan ? "this processor's loop" : "the portable loop");
        EXPECT_EQ(dist, wantDist);
      }
    }
  }
}

// Which prints are verified: those with the most clean votes first, then the first few with only
// two; a query descriptor that two prints match equally well votes for neither.
TEST(CandidateSelection, TheMostVotedGoFirstThenAFewWithTwoVotes) {
  std::mt19937_64 rng(9);
  std::vector<reco::Descriptor> sample;
  std::vector<std::shared_ptr<reco::IndexedTarget>> made;
  for (int t = 0; t < 20; ++t) {
    auto target = std::make_shared<reco::IndexedTarget>();
    target->id = "t" + std::to_string(t);
    target->featureFile = target->id + ".feat";
    for (int i = 0; i < 100; ++i) {
      reco::Descriptor d = (t == 12 && i < 4) ? made[11]->features.descriptors[i] : randomDescriptor(rng);
      target->features.descriptors.push_back(d);
      target->features.keypoints.push_back({float(i % 10) * 30, float(i / 10) * 30, 31, 0, 0, 1});
      sample.push_back(d);
    }
    made.push_back(target);
  }
  auto snapshot = std::make_shared<reco::detail::Snapshot>();
  snapshot->vocabulary = std::make_shared<reco::Vocabulary>(reco::Vocabulary::train(sample));
  std::vector<std::shared_ptr<const reco::IndexedTarget>> targets;
  for (auto& t : made) {
    t->words = snapshot->vocabulary->assign(t->features.descriptors);
    t->wordsOf = snapshot->vocabulary->fingerprint();
    targets.push_back(t);
  }
  snapshot->index.build(snapshot->vocabulary, targets);

  // Votes: print 5 four, print 7 three, prints 3, 14 and 15 two, print 9 one; prints 11 and 12
  // share four descriptors, so those four are ambiguous; the strangers match nothing.
  reco::Features query;
  query.width = 640;
  query.height = 480;
  auto take = [&](int t, int from, int count) {
    for (int i = from; i < from + count; ++i) {
      query.descriptors.push_back(targets[t]->features.descriptors[i]);
      query.keypoints.push_back({float(query.keypoints.size() % 20) * 30, float(query.keypoints.size() / 20) * 30, 31, 0, 0, 1});
    }
  };
  take(5, 10, 4);
  take(7, 10, 3);
  take(15, 10, 2);
  take(3, 10, 2);
  take(14, 10, 2);
  take(9, 10, 1);
  take(11, 0, 4);
  for (int i = 0; i < 30; ++i) {
    query.descriptors.push_back(randomDescriptor(rng));
    query.keypoints.push_back({float(i) * 20, 400, 31, 0, 0, 1});
  }

  struct Case {
    int minVotes;
    int weakVotes;
    int maxWeakCandidates;
    int maxCandidates;
    std::vector<std::pair<std::size_t, int>> want;  // slot, votes, in the order verified
  };
  const reco::detail::QueryOptions defaults;
  for (const Case& c : {
           Case{defaults.minVotes, defaults.weakVotes, defaults.maxWeakCandidates, defaults.maxCandidates,
                {{5, 4}, {7, 3}, {3, 2}, {14, 2}, {15, 2}}},
           Case{3, 2, 2, 6, {{5, 4}, {7, 3}, {3, 2}, {14, 2}}},
           Case{3, 2, 0, 6, {{5, 4}, {7, 3}}},
           Case{3, 2, 5, 6, {{5, 4}, {7, 3}, {3, 2}, {14, 2}, {15, 2}}},
           Case{3, 2, 2, 3, {{5, 4}, {7, 3}, {3, 2}}},
           Case{4, 3, 1, 6, {{5, 4}, {7, 3}}},
           Case{4, 3, 0, 6, {{5, 4}}},
       }) {
    SCOPED_TRACE("minVotes " + std::to_string(c.minVotes) + ", weak " + std::to_string(c.weakVotes) + " x" +
                 std::to_string(c.maxWeakCandidates) + ", maxCandidates " + std::to_string(c.maxCandidates));
    std::vector<reco::detail::Examined> examined;
    reco::detail::SearchCost cost;
    reco::detail::QueryOptions options;
    options.minVotes = c.minVotes;
    options.weakVotes = c.weakVotes;
    options.maxWeakCandidates = c.maxWeakCandidates;
    options.maxCandidates = c.maxCandidates;
    options.examined = &examined;
    options.cost = &cost;
    auto found = reco::detail::search(*snapshot, query, options);
    EXPECT_TRUE(found.empty());  // a handful of matches carries no homography
    std::vector<std::pair<std::size_t, int>> got;
    for (const auto& e : examined) got.emplace_back(e.slot, e.votes);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(cost.verified, static_cast<int>(c.want.size()));
  }
}

}  // namespace
