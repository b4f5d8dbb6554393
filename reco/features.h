// ORB features of one picture: keypoints in the picture's own pixel coordinates (origin at the
// centre of the top-left pixel) and their 256-bit binary descriptors.
//
//   reco::Features f = reco::extractFeatures(picture, reco::kTargetFeatures);
//   reco::hamming(f.descriptors[0], f.descriptors[1]);   // 0..256
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "reco/picture.h"

namespace reco {

using Descriptor = std::array<std::uint64_t, 4>;

// The descriptor scans are popcount loops. Built for the baseline x86-64, std::popcount is a
// dozen instructions; functions marked with this get a second copy that uses the processor's
// popcount instruction, chosen once when the program loads, where the processor has one. Not with
// clang: its clones leave the inline helpers they call unemitted, and the link fails.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define RECO_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define RECO_POPCOUNT_CLONES
#endif

inline int hamming(const Descriptor& a, const Descriptor& b) {
  return std::popcount(a[0] ^ b[0]) + std::popcount(a[1] ^ b[1]) + std::popcount(a[2] ^ b[2]) +
         std::popcount(a[3] ^ b[3]);
}

struct Keypoint {
  float x = 0;
  float y = 0;
  float size = 0;
  float angle = 0;
  std::int32_t octave = 0;
  float response = 0;
};

struct Features {
  int width = 0;   // of the picture the coordinates refer to
  int height = 0;
  std::vector<Keypoint> keypoints;
  std::vector<Descriptor> descriptors;
  std::size_t size() const { return keypoints.size(); }
};

constexpr int kTargetFeatures = 500;
constexpr int kQueryFeatures = 1000;
// Pictures are searched at this longest side at most; coordinates are mapped back.
constexpr int kWorkingSide = 640;

// Takes at most maxFeatures keypoints spread over the picture (strongest per region first).
Features extractFeatures(const GrayPicture& picture, int maxFeatures);
Features extractFeatures(const std::uint8_t* gray, int width, int height, int stride, int maxFeatures);

}  // namespace reco
