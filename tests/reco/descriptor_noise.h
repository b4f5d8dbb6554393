// Descriptors for index and verification fixtures: random ones, and copies a few bits away, as
// the same corner seen twice gives.
#pragma once

#include <cstdint>
#include <random>

#include "reco/features.h"

namespace reco_test {

inline reco::Descriptor randomDescriptor(std::mt19937_64& rng) { return {rng(), rng(), rng(), rng()}; }

// A copy of `d` with `flips` of its bits turned over.
inline reco::Descriptor noisy(reco::Descriptor d, int flips, std::mt19937_64& rng) {
  for (int i = 0; i < flips; ++i) {
    int bit = static_cast<int>(rng() % 256);
    d[bit / 64] ^= std::uint64_t(1) << (bit % 64);
  }
  return d;
}

}  // namespace reco_test
