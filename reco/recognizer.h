// Queries against a target folder: the picture in, the recognised targets with their records and
// outlines out. Follows the folder's generations: a target added or removed by another process
// is seen within half a second; a generation that does not load is passed over and the last
// good one keeps answering.
//
//   reco::Recognizer recognizer("targets/");
//   reco::QueryReply reply = recognizer.query(jpegBytes);      // throws reco::BadPicture
//   std::string body = reco::replyJson(reply);                  // the service's reply
//
// Thread-safe: queries run in parallel on one snapshot while a watcher thread loads the next.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reco/binary_index.h"
#include "reco/picture.h"
#include "reco/verify.h"

namespace reco {

struct Match {
  std::string name;
  std::string id;
  std::optional<std::string> metadata;
  double score = 0;  // 0..1, from the share of matches the geometry confirms
  int inliers = 0;
  std::array<Point, 4> corners{};  // target corners (0,0),(W,0),(W,H),(0,H) in the query picture
  int width = 0;                   // W and H: the target picture's size in pixels
  int height = 0;
  std::optional<double> widthM;    // printed width in metres, when the owner gave it
};

// Where a query's time went, stage by stage, and how much work each stage had.
struct QueryCost {
  double decodeMs = 0;
  double extractMs = 0;
  double indexMs = 0;
  double voteMs = 0;
  double verifyMs = 0;
  int features = 0;           // query descriptors
  int candidates = 0;         // targets with enough votes
  int verified = 0;           // candidates whose geometry was checked
  std::uint64_t scanned = 0;  // index descriptors compared
};

struct QueryReply {
  std::vector<Match> results;  // best first; empty when nothing is recognised
  double ms = 0;               // time spent in process
  QueryCost cost;
};

// {"results":[{"name":..,"id":..,"metadata":<text or null>,"score":..,"corners":[[x,y],..],
//   "size":[W,H],"widthM":<metres or null>}],"ms":..}
std::string replyJson(const QueryReply& reply);

struct RecognizerOptions {
  IndexMode mode = IndexMode::inverted;
  SearchOptions search = {};   // how many lists each query descriptor probes
  double pollSeconds = 0.25;   // how often the watcher looks at CURRENT; 0: no watcher
  std::function<void(const std::string&)> log = {};  // unset: stderr
};

class Recognizer {
 public:
  explicit Recognizer(std::string dir, RecognizerOptions options = {});
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  QueryReply query(const std::vector<std::uint8_t>& pictureBytes);
  QueryReply queryGray(const std::uint8_t* gray, int width, int height, int stride);

  // Loads a newer generation now if there is one; true when it changed.
  bool refresh();
  std::size_t targetCount() const;
  std::uint64_t generation() const;
  std::size_t memoryBytes() const;
  std::size_t featureCount() const;  // descriptors of every target, as the index holds them

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reco
