// The scan on a synthetic clip of the printed sample target, with the cloud recognition client
// searching a target folder in process: the search result, the tracker following the print from
// the reply's corners, and the print lost when it leaves the picture.
#include "platform/ar/ar_camera.h"
#include "platform/ar/camera_source.h"
#include "platform/ar/cloud_recognition.h"
#include "platform/ar/cloud_recognition_handler.h"
#include "platform/ar/cloud_recognizer.h"
#include "platform/ar/device_backend.h"
#include "platform/ar/image_target.h"
#include "platform/ar/register.h"
#include "platform/ar/synthetic_clip.h"
#include "platform/ar/trackable_event_handler.h"
#include "platform/images/png_codec.h"
#include "platform/render/components.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/time.h"
#include "platform/ui/widgets.h"
#include "reco/target_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;
using namespace platform::ar;

namespace {

// Runs the whole cloud scan in one process and checks it from trace lines. A store is filled with
// one poster, a synthetic clip of the same print plays as the camera, and the recognizer searches
// the store's folder. The scene's components then react to the reply while the engine steps
// through five seconds at a fixed rate. Trace capture has to start before the device is installed
// and the scene loaded, because the final checks compare the positions of captured lines, not
// their times.
TEST(CloudScan, TheServiceNamesThePrintTheTrackerFollowsItAndLosesItWhenItLeaves) {
  std::vector<std::pair<double, std::string>> timed;
  std::vector<std::string> lines;
  Engine engine{Engine::Options{.fixedStep = 1.0 / 60}};
  registerTypes();
  registerRenderTypes();
  ui::registerTypes();
  testsupport::captureTrace(timed, &lines);
  testsupport::TempDir dir;

  Bitmap print = makeSampleTarget(210, 297, 3);
  {
    // The inner scope closes this store handle before the recognizer is given the same folder
    // below.
    auto store = reco::TargetStore::open(dir / "targets");
    auto png = images::encodePng(print);
    ASSERT_TRUE(png.ok());
    auto added = store->add({.image = *png.value, .name = "poster", .id = "sample-1", .metadata = "{}", .widthM = 0.21});
    ASSERT_TRUE(added.added) << added.error;
  }
  SyntheticPlan plan;
  plan.width = 640;
  plan.height = 480;
  plan.frames = 150;
  plan.seed = 5;
  // The print begins to leave three seconds into the run, which leaves time for a reply and for
  // tracking before the loss.
  plan.leaveAt = 3.0;
  plan.slideSeconds = 0.5;
  auto clip = std::make_shared<SyntheticClip>(print, plan);
  DeviceOptions o;
  o.intrinsics = clip->intrinsics();
  o.deterministic = true;
  auto device = std::make_unique<DeviceBackend>(o, syntheticCameraSource(clip, "synthetic:test"));
  CloudClientOptions c;
  c.service = "embedded:" + (dir / "targets").string();
  c.deterministic = true;
  // The client reads the engine's clock, so its timing follows the fixed 1/60 s steps and not the
  // speed of the machine.
  c.clock = [] { return Time::time(); };
  device->setRecognizer(std::make_unique<CloudRecognizer>(c));
  // Taken before the move below gives up ownership; the tracker statistics are read through it at
  // the end.
  DeviceBackend* backend = device.get();
  install(engine, std::move(device));

  engine.scenes().registerBuilder("Scan", [](Scene& s) {
    GameObject& cam = s.createObject("ARCamera");
    cam.addComponent<Camera>()->nearClipPlane = 0.05f;
    cam.addComponent<ArCamera>();
    cam.addComponent<CloudRecognition>();
    auto* h = cam.addComponent<CloudRecognitionHandler>();
    GameObject& target = s.createObject("ImageTarget");
    target.addComponent<ImageTarget>();
    target.addComponent<TrackableEventHandler>();
    h->imageTarget = &target;
  });
  engine.scenes().loadSceneAsync("Scan");
  engine.runFor(5.0);

  // Gives the index of the first captured line that starts with the prefix, or -1 if there is
  // none.
  auto at = [&](const std::string& prefix) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  };
  int query = at("reco-query 640x480"), result = at("reco-result \"poster\" \"sample-1\" "),
      searched = at("search-result \"poster\" \"sample-1\""), found = at("tracking found \"poster\""),
      lost = at("tracking lost \"poster\"");
  // Once the query is known to exist, each later index must be larger than the one before, so a
  // missing line (-1) fails just as a wrong order does.
  ASSERT_GE(query, 0);
  ASSERT_GT(result, query);
  ASSERT_GT(searched, result);
  ASSERT_GT(found, searched);
  EXPECT_GT(lost, found) << "the print slid out of the picture";
  EXPECT_EQ(backend->tracker().stats().hintsUsed, 1) << "the tracker started from the reply's corners";
  testsupport::stopTraceCapture();
}

}  // namespace
