/*
 * Builds a camera's focal lengths and centre, in pixels, from a field of view, from a line of four
 * numbers or from a JSON file, and writes them back as JSON. Both readers refuse non-finite values
 * and focal lengths that are not positive, and give the reason only when the caller passes an
 * error string. Whether the numbers suit a given picture size is a separate check, made by
 * problemFor().
 */
#include "platform/ar/camera_frame.h"
#include "platform/files/files.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace platform::ar {

// Half the width over the tangent of half the angle; degrees * pi / 360 is that half angle in
// radians. 640 pixels at 90 degrees give f = 320. Pixel centres have whole coordinates, so the
// middle of 640 columns is 319.5, not 320.
Intrinsics Intrinsics::fromFieldOfView(int width, int height, double horizontalDegrees) {
  double f = width / 2.0 / std::tan(horizontalDegrees * 3.14159265358979323846 / 360.0);
  return {f, f, (width - 1) / 2.0, (height - 1) / 2.0};
}

std::optional<Intrinsics> Intrinsics::parse(const std::string& text, std::string* error) {
  double v[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The last part runs to the end of the text, so a fifth number lands in it and is refused as
    // trailing characters. from_chars skips no blanks, so a space after a comma is refused too.
    std::size_t end = i < 3 ? text.find(',', at) : text.size();
    if (end == std::string::npos) {
      if (error) *error = "intrinsics take four numbers FX,FY,CX,CY";
      return std::nullopt;
    }
    std::string part = text.substr(at, end - at);
    auto r = std::from_chars(part.data(), part.data() + part.size(), v[i]);
    if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size() || !std::isfinite(v[i])) {
      if (error) *error = "intrinsics: '" + part + "' is no number";
      return std::nullopt;
    }
    at = end + 1;
  }
  if (!(v[0] > 0 && v[1] > 0)) {
    if (error) *error = "intrinsics: focal lengths must be positive";
    return std::nullopt;
  }
  return Intrinsics{v[0], v[1], v[2], v[3]};
}

std::optional<Intrinsics> Intrinsics::readFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the intrinsics file " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, broken JSON gives a discarded value that is no object, so num() finds
  // nothing in it.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  auto num = [&](const char* key) -> std::optional<double> {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return std::nullopt;
    double d = j[key].get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  };
  auto fx = num("fx"), fy = num("fy"), cx = num("cx"), cy = num("cy");
  if (!fx || !fy || !cx || !cy || !(*fx > 0) || !(*fy > 0)) {
    if (error) *error = "the intrinsics file " + path + " has no usable fx, fy, cx, cy";
    return std::nullopt;
  }
  return Intrinsics{*fx, *fy, *cx, *cy};
}

bool Intrinsics::writeFile(const std::string& path, int width, int height, double rmsError, std::string* error) const {
  nlohmann::json j = {{"fx", fx}, {"fy", fy}, {"cx", cx}, {"cy", cy}, {"width", width}, {"height", height},
                      {"rmsError", rmsError}};
  // Whole or not at all: a calibration cut short must not leave a half file the camera would read.
  if (!files::writeAllText(path, j.dump(2) + "\n")) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<std::string> Intrinsics::problemFor(int width, int height) const {
  if (!(fx > 0 && fy > 0) || !std::isfinite(fx) || !std::isfinite(fy)) return "focal lengths must be positive";
  // The full angle from the focal length: a 640-pixel width accepts fx from about 28 (170 degrees)
  // to about 3658 (10 degrees).
  double fovX = 2 * std::atan(width / 2.0 / fx) * 180 / 3.14159265358979323846;
  double fovY = 2 * std::atan(height / 2.0 / fy) * 180 / 3.14159265358979323846;
  if (fovX < 10 || fovX > 170 || fovY < 5 || fovY > 170)
    return "a field of view of " + std::to_string(int(fovX)) + " degrees is not a camera's";
  if (!(cx >= 0 && cx <= width && cy >= 0 && cy <= height) || fx / fy > 4 || fy / fx > 4)
    return "the centre lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " picture";
  return std::nullopt;
}

}  // namespace platform::ar
