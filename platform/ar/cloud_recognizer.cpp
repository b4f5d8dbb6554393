/*
 * Adapts the cloud client to the recognizer interface. Valid frames go to the client, and
 * takeResults() polls it, turning found targets into recognitions and putting status events aside
 * for takeStatuses(). Nothing else here polls the client, so statuses appear only after
 * takeResults() has run.
 */
#include "platform/ar/cloud_recognizer.h"

#include "reco/picture.h"

#include <algorithm>
#include <cmath>

namespace platform::ar {

namespace {

constexpr int kPictureSide = 480;

// The print as the searched frame shows it, face on, as the tracker's target picture.
Bitmap targetPicture(const CloudOutcome& o, const CloudFound& f) {
  if (!o.frameGray || f.targetWidth <= 0 || f.targetHeight <= 0) return {};
  // The longer side becomes 480 and the shape is kept: 600 x 300 gives factor 0.8 and 480 x 240,
  // while 240 x 120 is enlarged by 2 to the same size.
  double factor = static_cast<double>(kPictureSide) / std::max(f.targetWidth, f.targetHeight);
  // At least one pixel remains for very narrow targets: 2000 x 1 has factor 0.24, and its height
  // would otherwise round to 0.
  int w = std::max(1, static_cast<int>(std::lround(f.targetWidth * factor)));
  int h = std::max(1, static_cast<int>(std::lround(f.targetHeight * factor)));
  std::array<reco::Corner, 4> corners;
  for (int i = 0; i < 4; ++i) corners[i] = {f.corners[i][0], f.corners[i][1]};
  reco::GrayPicture g = reco::rectifyGray(o.frameGray->data(), o.frameWidth, o.frameHeight, o.frameWidth, corners, w, h);
  if (g.pixels.empty()) return {};
  Bitmap b = Bitmap::filled(g.width, g.height, Bitmap::RGB24);
  // Each grey level is written to all three channels, so pixel i fills bytes 3i to 3i + 2.
  for (std::size_t i = 0; i < g.pixels.size(); ++i) {
    b.pixels[3 * i] = b.pixels[3 * i + 1] = b.pixels[3 * i + 2] = g.pixels[i];
  }
  return b;
}

}  // namespace

CloudRecognizer::CloudRecognizer(CloudClientOptions options) : client_(std::move(options)) {}

void CloudRecognizer::submit(const CameraFrame& frame) {
  if (frame.valid()) client_.submit(frame.index, frame.width, frame.height, frame.gray);
}

std::vector<Recognition> CloudRecognizer::takeResults() {
  std::vector<Recognition> out;
  for (const CloudOutcome& o : client_.poll()) {
    switch (o.kind) {
      case CloudOutcome::Kind::initialised: statuses_.push_back({RecognitionStatus::Kind::initialised}); break;
      case CloudOutcome::Kind::initError: statuses_.push_back({RecognitionStatus::Kind::initError, o.error}); break;
      case CloudOutcome::Kind::updateError: statuses_.push_back({RecognitionStatus::Kind::updateError, o.error}); break;
      case CloudOutcome::Kind::none: break;
      case CloudOutcome::Kind::result: {
        const CloudFound& f = *o.found;
        Recognition r;
        r.result = f.result;
        r.frameIndex = o.frameIndex;
        for (int i = 0; i < 4; ++i) r.corners[i] = {f.corners[i][0], f.corners[i][1]};
        // An empty picture does not hold the result back; the recognition is still reported with
        // its corners.
        r.targetPicture = targetPicture(o, f);
        if (f.widthMetres) r.widthMetres = *f.widthMetres;
        out.push_back(std::move(r));
        break;
      }
    }
  }
  return out;
}

std::vector<RecognitionStatus> CloudRecognizer::takeStatuses() {
  std::vector<RecognitionStatus> out;
  // The swap leaves the member empty, so each status is handed out once.
  out.swap(statuses_);
  return out;
}

void CloudRecognizer::cancel() { client_.cancel(); }

}  // namespace platform::ar
