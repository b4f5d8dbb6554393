// Synthetic pictures and camera views of them with ground truth: the test and benchmark
// corpus, and the sample clip of the demo.
//
//   reco::GrayPicture poster = reco::syntheticPicture(7, 480, 640);
//   reco::View v = reco::renderView(poster, {.tiltDeg = 30, .scale = 0.6}, 42);
//   recognizer.query(v.jpeg);   // v.corners: where the poster's corners are in the view
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "reco/picture.h"
#include "reco/verify.h"

namespace reco {

struct ViewParams {
  double tiltDeg = 0;       // angle between the print and the camera's picture plane
  double tiltAxisDeg = 0;   // direction of the tilt axis in the print
  double rollDeg = 0;       // rotation about the camera axis
  double scale = 0.7;       // the print's width as a share of the view's width, seen face on
  double offsetX = 0;       // centre offset as a share of the view's size
  double offsetY = 0;
  double blurSigma = 0;     // Gaussian blur in pixels
  double noiseSigma = 0;    // grey-level noise
  double light = 1.0;       // brightness factor
  double occlusion = 0;     // share of the print hidden by a blank rectangle
  int jpegQuality = 85;     // 0: PNG
  int width = 640;
  int height = 480;
};

struct View {
  GrayPicture gray;                  // as decoded from the encoded bytes
  std::vector<std::uint8_t> bytes;   // JPEG (or PNG)
  std::array<Point, 4> corners{};    // the print's corners (0,0),(W,0),(W,H),(0,H) in the view
};

// A picture with shapes, gradients and text-like strokes, different for every seed.
GrayPicture syntheticPicture(std::uint32_t seed, int width, int height);
// Clutter that contains no print: what a camera sees between targets.
GrayPicture syntheticBackground(std::uint32_t seed, int width, int height);
// The print seen by a camera over a background (none: a synthetic one from the seed).
View renderView(const GrayPicture& print, const ViewParams& params, std::uint32_t seed,
                const GrayPicture* background = nullptr);

std::vector<std::uint8_t> encodePng(const GrayPicture& picture);
std::vector<std::uint8_t> encodeJpeg(const GrayPicture& picture, int quality);
// Colour pictures (RGB, rows packed) for the demo's sample prints.
std::vector<std::uint8_t> encodePngRgb(const std::uint8_t* rgb, int width, int height);

}  // namespace reco
