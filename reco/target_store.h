// The target folder: the targets' records, the service's client keys and the daily counters in
// SQLite, each target's picture and features in files, and the generations that queries follow.
// Layout and file formats: reco/FORMAT.md.
//
//   auto store = reco::TargetStore::open("targets/");
//   reco::AddOutcome r = store->add({.image = png, .name = "poster", .metadata = json});
//   if (!r.added) fail(r.error);          // "too similar to target 7f3a... (212 matching points)"
//   store->remove(r.id);
//
// Several processes may write one folder (the service's counters, the operator's commands):
// writes of generations take the folder's lock file, the database takes its own locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "reco/picture.h"

namespace reco {

// The folder or its database is unusable.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TargetRecord {
  std::string id;
  std::string name;
  std::optional<std::string> metadata;  // the owner's text as given
  std::optional<double> widthM;         // printed width in metres
  int width = 0;                        // picture size in pixels
  int height = 0;
  int rating = 0;  // 0..5
  std::string createdOn;  // "YYYY-MM-DD HH:MM:SS" UTC
  std::string updatedOn;
};

// How well a picture will be recognised: 0..5 stars, with a hint when weak.
struct Rating {
  int stars = 0;
  int features = 0;       // keypoints found (of kTargetFeatures)
  double coverage = 0;    // share of an 8x8 grid with keypoints
  double distinct = 0;    // share of keypoints unlike every other keypoint of the picture
  std::string hint;       // empty when the picture is fine
};

struct NewTarget {
  std::vector<std::uint8_t> image = {};  // PNG or JPEG
  std::string name = {};
  std::optional<std::string> id = {};    // none: a generated one; else 1-64 of A-Z a-z 0-9 _ -
  std::optional<std::string> metadata = {};
  std::optional<double> widthM = {};
};

struct AddOutcome {
  bool added = false;
  std::string id;
  Rating rating;
  std::string error;  // when not added
  std::optional<std::string> similarTo;
  int similarPoints = 0;
  std::vector<std::string> metadataWarnings;  // the record's rules the text breaks; stored anyway
};

struct DayCount {
  std::string day;       // "YYYY-MM-DD" UTC
  std::string targetId;  // "" for the whole folder
  std::int64_t queries = 0;
  std::int64_t results = 0;
};

struct ClientKey {
  std::string id;
  std::string name;
  std::string createdOn;
};

// The warnings `target add` prints for a metadata text, by the record's rules.
std::vector<std::string> metadataWarnings(const std::string& text);
// A target id as files and replies carry it.
bool isValidTargetId(const std::string& id);

class TargetStore {
 public:
  // Creates the folder and its layout when missing. Throws StoreError.
  static std::unique_ptr<TargetStore> open(const std::filesystem::path& dir);
  ~TargetStore();

  const std::filesystem::path& dir() const;

  // Extracts features, refuses near-copies of a stored target, stores the picture and record
  // and publishes a new generation. Bad input comes back as an outcome, not an exception.
  AddOutcome add(const NewTarget& target);
  // Several targets, one generation (bulk loading); stops at nothing: each has its outcome.
  std::vector<AddOutcome> addMany(const std::vector<NewTarget>& targets, bool checkNearCopies = true);
  bool remove(const std::string& id);
  bool setMetadata(const std::string& id, const std::optional<std::string>& metadata);
  std::vector<TargetRecord> list() const;
  std::optional<TargetRecord> get(const std::string& id) const;
  std::optional<std::vector<std::uint8_t>> image(const std::string& id) const;

  static Rating rate(const std::vector<std::uint8_t>& image);  // throws BadPicture
  static Rating rate(const GrayPicture& picture);

  // One query answered, with the id of the target it named if any. Days are UTC.
  void countQuery(const std::optional<std::string>& resultTargetId);
  std::vector<DayCount> counts(const std::string& fromDay, const std::string& toDay) const;

  // The service's client keys. createClientKey returns {id, secret}; the secret is kept so the
  // service can check signatures, and is shown only by this call.
  std::pair<std::string, std::string> createClientKey(const std::string& name);
  std::vector<ClientKey> listClientKeys() const;
  bool removeClientKey(const std::string& id);
  std::optional<std::string> clientKeySecret(const std::string& id) const;
  // Stores a key another folder made, under the same id and secret, so that every shard of one
  // service accepts the same clients. True when the folder now holds exactly that key (also when
  // it already did); false when the id is taken by a different secret or the key is malformed.
  bool importClientKey(const std::string& id, const std::string& name, const std::string& secret);

 private:
  TargetStore();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reco
