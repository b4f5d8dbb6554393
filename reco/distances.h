// The inner loop of the index look-up: which of a run of descriptors lie within a distance of
// one descriptor.
//
//   std::uint32_t at[reco::kDistanceRun];
//   std::uint16_t dist[reco::kDistanceRun];
//   std::size_t k = reco::nearerThan(q, list, n, limit, at, dist);   // n <= kDistanceRun
//   // at[0..k): the positions i with hamming(q, list[i]) < limit, in order; dist: their distances
#pragma once

#include <cstddef>
#include <cstdint>

#include "reco/features.h"

namespace reco {

// Runs of this length keep a caller's buffers on the stack and in the first-level cache.
constexpr std::size_t kDistanceRun = 256;

std::size_t nearerThan(const Descriptor& q, const Descriptor* d, std::size_t n, int limit, std::uint32_t* at,
                       std::uint16_t* dist);

// The loop taken on processors without AVX2 (and elsewhere than x86-64), for tests on machines
// that have it.
std::size_t nearerThanPortable(const Descriptor& q, const Descriptor* d, std::size_t n, int limit, std::uint32_t* at,
                               std::uint16_t* dist);

}  // namespace reco
