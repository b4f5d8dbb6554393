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

// What a picture is rated and inspected with; the target store keeps the mix of
// TargetFeatureOptions (fewer of the picture as it is, plus simulated views).
constexpr int kTargetFeatures = 500;
// A small or steep print holds a few per cent of a frame's keypoints; with 1,000 a query, real
// pictures lost about 3 points of top-1 (and typical views 2) against 1,500, which the index
// look-up and verification pay for within the query budget. 2,000 gained nothing more.
constexpr int kQueryFeatures = 1500;
// ORB is asked for this many times kQueryFeatures before the grid keeps the strongest of each
// region (3 for targets).
constexpr double kQueryOverAsk = 2.5;
// Pictures are searched at this longest side at most; coordinates are mapped back.
constexpr int kWorkingSide = 640;

// Takes at most maxFeatures keypoints spread over the picture (strongest per region first).
Features extractFeatures(const GrayPicture& picture, int maxFeatures);
Features extractFeatures(const std::uint8_t* gray, int width, int height, int stride, int maxFeatures);
// What a query picture is searched with: kQueryFeatures keypoints, ORB asked for kQueryOverAsk
// times as many.
Features extractQueryFeatures(const GrayPicture& picture);
Features extractQueryFeatures(const std::uint8_t* gray, int width, int height, int stride);

// A target's features: those of the picture as it is, then those of a few simulated camera
// views of it (the picture squeezed along some directions, as a steep tilt shows it, and made
// smaller, as a distant print), each keypoint carried back into the picture's own coordinates
// with its orientation and size as the view's inverse maps them. A camera view that far from
// the picture as it is finds descriptors computed on a picture like the one it sees.
struct SimulatedView {
  double squeeze = 1;     // the picture's extent along `directionDeg` is divided by this
  double directionDeg = 0;
  double shrink = 1;      // then the whole view is made this many times smaller (at least 1)
  int features = 0;       // at most this many of the view's keypoints are kept
};

// Measured on tiles of real pictures and on the synthetic prints (bench/README.md).
struct TargetFeatureOptions {
  int plain = 400;
  std::vector<SimulatedView> views;
  // A view's keypoint is dropped when a keypoint kept already lies this close (in pixels at the
  // working side, scaled by the keypoint's size over 31) with a descriptor this near: it adds
  // nothing a query could match, and two near-equal descriptors of one place fail the ratio
  // test that verification applies within a target.
  double mergeRadius = 3.0;
  int mergeDistance = 64;
  // Also: each of the picture's regions (an 8 x 8 grid) gains keypoints only in proportion to
  // the plain keypoints it has (see addSimulatedViews).
  int maxTotal = 650;
};

TargetFeatureOptions defaultTargetFeatureOptions();
Features extractTargetFeatures(const GrayPicture& picture, const TargetFeatureOptions& options);
inline Features extractTargetFeatures(const GrayPicture& picture) {
  return extractTargetFeatures(picture, defaultTargetFeatureOptions());
}
// The two halves of extractTargetFeatures: the picture as it is, then the simulated views'
// keypoints appended (`plain` from extractPlainTargetFeatures with the same options).
Features extractPlainTargetFeatures(const GrayPicture& picture, const TargetFeatureOptions& options);
void addSimulatedViews(const GrayPicture& picture, Features& plain, const TargetFeatureOptions& options);

// A simulated view of a picture (at the working side already) and the affine map from the
// picture's pixel centres to the view's: x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5. An empty
// picture when the view would be too small to look for keypoints in.
struct SimulatedPicture {
  GrayPicture picture;
  double m[6] = {1, 0, 0, 0, 1, 0};
};
SimulatedPicture simulateView(const GrayPicture& work, const SimulatedView& view);

}  // namespace reco
