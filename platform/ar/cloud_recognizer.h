// The device camera's recognition through the cloud recognition client (cloud_client.h): camera
// frames go to the recognition service (or a target folder in process), and a named target is
// handed to the tracker with its place in the searched frame and its picture, so the tracker
// starts from there without detecting it again.
//
//   auto device = platform::ar::makeDesktopBackend(options);
//   device->setRecognizer(std::make_unique<platform::ar::CloudRecognizer>(clientOptions));
//
// The target's picture is the searched frame's view of the print, seen face on at the target's
// aspect (from the reply's size), at most 480 pixels a side. The client's status (ready, could
// not start, a query failed) reaches the screen's cloud recognition component.
#pragma once

#include "platform/ar/cloud_client.h"
#include "platform/ar/recognizer.h"

#include <vector>

namespace platform::ar {

class CloudRecognizer : public Recognizer {
 public:
  explicit CloudRecognizer(CloudClientOptions options);

  void submit(const CameraFrame& frame) override;
  std::vector<Recognition> takeResults() override;
  std::vector<RecognitionStatus> takeStatuses() override;
  void cancel() override;

 private:
  CloudClient client_;
  std::vector<RecognitionStatus> statuses_;
};

}  // namespace platform::ar
