// The sample content bundles that the tests and the demo use, built in code.
//
//   std::string error = bundle_tool::writeSamples(dir);   // animated_model.glb, three_templates.glb, textures_only.glb
//   platform::bundles::BundleData d = bundle_tool::animatedModel();
//
// animated_model: one template "AnimatedModel" with a coloured cube "Cube" that spins once a
//   second ("Spin", looping), a generated WAV tone "tone" played by an audio source on the cube, a
//   box collider on the child "mainCollider" (collider name "model"), a particle system on
//   "Sparkles" and a RotatableContentController on the root; the "tap" trigger plays "Spin".
// three_templates: templates "RedCube", "GreenPyramid" and "BlueQuad", one coloured mesh each.
// textures_only: no templates; two small PNG textures "Checker" and "Gradient" and one material.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bundles/bundle_data.h"

namespace bundle_tool {

platform::bundles::BundleData animatedModel();
platform::bundles::BundleData threeTemplates();
platform::bundles::BundleData texturesOnly();

struct Sample {
  std::string fileName;
  platform::bundles::BundleData data;
};
std::vector<Sample> samples();

// Writes every sample into `dir` (created when missing); returns an error text, empty on success.
std::string writeSamples(const std::filesystem::path& dir, std::vector<std::filesystem::path>* written = nullptr);

// A mono 16-bit PCM WAV file of a sine tone.
std::vector<std::uint8_t> wavTone(double hertz, double seconds, int sampleRate = 22050);
// An 8-bit RGBA PNG file; `rgba` holds width * height * 4 bytes.
std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace bundle_tool
