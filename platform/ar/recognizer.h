// The recognition side of the device camera: searches camera frames for known targets and says
// where in the frame it found one, so the tracker starts from there.
//
//   class CloudClient : public platform::ar::Recognizer { ... };
//   platform::ar::deviceBackend()->setRecognizer(std::make_unique<CloudClient>(...));
//
// The device backend calls submit() on the frame thread for every processed camera frame while
// searching is on; submit must not block (keep the newest frame, search it on your own thread).
// takeResults() is called on the frame thread in every poll and hands back finished searches,
// oldest first. A Recognition's corners are the target picture's (0,0),(W,0),(W,H),(0,H) in the
// pixels of the frame that was searched (origin at the centre of the top-left pixel, y down).
#pragma once

#include "platform/ar/camera_frame.h"
#include "platform/ar/types.h"

#include <array>
#include <vector>

#include <glm/glm.hpp>

namespace platform::ar {

struct Recognition {
  CloudSearchResult result;
  std::int64_t frameIndex = -1;
  std::array<glm::dvec2, 4> corners{};
  Bitmap targetPicture;        // may be empty when a target of this name is registered already
  double widthMetres = 0.21;  // printed width
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual void submit(const CameraFrame& frame) = 0;
  virtual std::vector<Recognition> takeResults() = 0;
  // Searching was switched off: queued work may go.
  virtual void cancel() {}
  // The service's own status since the last call (ready, could not start, a query failed),
  // called on the frame thread right after takeResults().
  virtual std::vector<RecognitionStatus> takeStatuses() { return {}; }
};

}  // namespace platform::ar
