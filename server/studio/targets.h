// What the studio needs of the recognition service's target store: its targets, the rating of
// a picture with the feature points behind it, adding and removing targets, their records and
// the scan counts per target and day.
//
//   auto targets = studio::openTargetStore("targets/");   // the folder the service reads
//   auto rating = targets->rate(pngBytes);                // throws std::runtime_error: bad picture
//
// The service follows the store's changes by itself, so a target added here is recognised
// within seconds, without a restart.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server::studio {

struct TargetInfo {
  std::string id;
  std::string name;
  std::optional<std::string> metadata;
  std::optional<double> widthM;
  int width = 0;
  int height = 0;
  int rating = 0;
  std::string createdOn;
  std::string updatedOn;
};

struct FeaturePoint {
  float x = 0;  // picture pixels, origin at the centre of the top-left pixel
  float y = 0;
  float size = 0;
};

struct PictureRating {
  int stars = 0;  // 0..5
  int features = 0;
  double coverage = 0;  // share of the picture the features spread over, 0..1
  std::string hint;     // plain words when the picture is weak, else empty
  int width = 0;
  int height = 0;
  std::vector<FeaturePoint> points;
};

struct AddedTarget {
  bool added = false;
  std::string id;
  std::string error;  // when not added
  PictureRating rating;
};

struct ScanCount {
  std::string day;       // "YYYY-MM-DD", UTC
  std::string targetId;  // "" for every query of the day, recognised or not
  std::int64_t queries = 0;
  std::int64_t results = 0;
};

class TargetBackend {
 public:
  virtual ~TargetBackend() = default;
  virtual std::vector<TargetInfo> list() = 0;
  virtual std::optional<TargetInfo> get(const std::string& id) = 0;
  virtual std::vector<std::uint8_t> image(const std::string& id) = 0;
  virtual PictureRating rate(const std::vector<std::uint8_t>& picture) = 0;
  // id: none for a new one; a removed target's id to bring it back as it was.
  virtual AddedTarget add(const std::vector<std::uint8_t>& picture, const std::string& name,
                          const std::optional<std::string>& metadata, std::optional<double> widthM,
                          const std::optional<std::string>& id) = 0;
  virtual bool setMetadata(const std::string& id, const std::optional<std::string>& metadata) = 0;
  virtual bool remove(const std::string& id) = 0;
  virtual std::vector<ScanCount> counts(const std::string& fromDay, const std::string& toDay) = 0;
};

}  // namespace server::studio
