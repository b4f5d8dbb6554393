/*
 * Lets the studio work on the recognition service's target store by translating between the two
 * sides' types. One mutex serialises the calls on the store, while decoding a picture and finding
 * its points happen outside it, so that work does not hold up other callers. Where a method takes
 * the id of an existing target, a malformed id is turned away before the lock with the answer that
 * stands for "not found".
 */
#include "server/studio/reco_targets.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "reco/features.h"
#include "reco/picture.h"
#include "reco/target_store.h"

namespace server::studio {
namespace {

// Copies the record's fields by name; designated initialisers must keep the order in which
// TargetInfo declares them.
TargetInfo infoOf(const reco::TargetRecord& r) {
  return TargetInfo{.id = r.id,
                    .name = r.name,
                    .metadata = r.metadata,
                    .widthM = r.widthM,
                    .width = r.width,
                    .height = r.height,
                    .rating = r.rating,
                    .createdOn = r.createdOn,
                    .updatedOn = r.updatedOn};
}

// The rating the service gives, with the points it found, so the studio can draw them.
PictureRating rateWithPoints(const reco::GrayPicture& picture) {
  reco::Rating r = reco::TargetStore::rate(picture);
  PictureRating out{.stars = r.stars, .features = r.features, .coverage = r.coverage, .hint = r.hint,
                    .width = picture.width, .height = picture.height, .points = {}};
  // The rating holds only the number of features, so they are extracted here from the same picture
  // to get positions and sizes.
  reco::Features f = reco::extractFeatures(picture, reco::kTargetFeatures);
  out.points.reserve(f.size());
  for (const auto& k : f.keypoints) out.points.push_back({k.x, k.y, k.size});
  // Caps the stars and never raises them: a 640 x 300 picture rated 4 drops to 2, one rated 1
  // stays at 1. The size hint replaces the hint of the rating. A shorter side of exactly 320 is
  // not affected.
  if (std::min(picture.width, picture.height) < kSmallPictureSide) {
    out.stars = std::min(out.stars, 2);
    out.hint = "too small: the picture is " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
               " pixels; upload it with at least " + std::to_string(kSmallPictureSide) +
               " pixels on its shorter side";
  }
  return out;
}

class RecoTargets final : public TargetBackend {
 public:
  explicit RecoTargets(std::unique_ptr<reco::TargetStore> store) : store_(std::move(store)) {}

  std::vector<TargetInfo> list() override {
    std::lock_guard guard(mutex_);
    std::vector<TargetInfo> out;
    for (const auto& r : store_->list()) out.push_back(infoOf(r));
    return out;
  }

  std::optional<TargetInfo> get(const std::string& id) override {
    if (!reco::isValidTargetId(id)) return std::nullopt;
    std::lock_guard guard(mutex_);
    auto r = store_->get(id);
    return r ? std::optional(infoOf(*r)) : std::nullopt;
  }

  std::vector<std::uint8_t> image(const std::string& id) override {
    if (!reco::isValidTargetId(id)) return {};
    std::lock_guard guard(mutex_);
    // An absent picture comes back as an empty vector, the same as a malformed id.
    return store_->image(id).value_or(std::vector<std::uint8_t>{});
  }

  PictureRating rate(const std::vector<std::uint8_t>& picture) override {
    // reco::BadPicture is a std::runtime_error: the studio answers it as a refused picture.
    return rateWithPoints(reco::decodeGray(picture));
  }

  AddedTarget add(const std::vector<std::uint8_t>& picture, const std::string& name,
                  const std::optional<std::string>& metadata, std::optional<double> widthM,
                  const std::optional<std::string>& id) override {
    // Runs before the lock and before the store is touched: a picture that does not decode throws
    // here and nothing is added.
    PictureRating rating = rate(picture);
    reco::AddOutcome outcome;
    {
      // The inner block releases the lock as soon as the store has answered.
      std::lock_guard guard(mutex_);
      outcome = store_->add({.image = picture, .name = name, .id = id, .metadata = metadata, .widthM = widthM});
    }
    // Returns the studio's own rating, with the cap for small pictures, rather than the one in the
    // outcome. It is filled in even when added is false, next to the error.
    return AddedTarget{.added = outcome.added, .id = outcome.id, .error = outcome.error, .rating = std::move(rating)};
  }

  bool setMetadata(const std::string& id, const std::optional<std::string>& metadata) override {
    if (!reco::isValidTargetId(id)) return false;
    std::lock_guard guard(mutex_);
    return store_->setMetadata(id, metadata);
  }

  bool remove(const std::string& id) override {
    if (!reco::isValidTargetId(id)) return false;
    std::lock_guard guard(mutex_);
    return store_->remove(id);
  }

  std::vector<ScanCount> counts(const std::string& fromDay, const std::string& toDay) override {
    std::lock_guard guard(mutex_);
    std::vector<ScanCount> out;
    // The day bounds go to the store as given; entries keep the order in which it returns them.
    for (const auto& c : store_->counts(fromDay, toDay)) out.push_back({c.day, c.targetId, c.queries, c.results});
    return out;
  }

 private:
  // Held around each call on store_. rate needs no lock, as it works on the picture alone and uses
  // no member.
  std::mutex mutex_;
  std::unique_ptr<reco::TargetStore> store_;
};

}  // namespace

// Each call opens a store with a mutex of its own, so two backends on the same folder do not
// exclude each other; share the returned pointer instead.
std::shared_ptr<TargetBackend> openRecoTargets(const std::filesystem::path& dir) {
  return std::make_shared<RecoTargets>(reco::TargetStore::open(dir));
}

}  // namespace server::studio
