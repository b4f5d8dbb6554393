// Downloads one content bundle through the scan screen's fetcher when its scene starts, makes
// a copy of every template under its own object, logs the copies' components, animator
// controller and clips, sets those clips to play once, and unloads the bundle.
//
//   {"type": "BundleDownloadTest", "bundleUrl": "/test/bundle.glb"}
//   (a path starting with "/" is on the configured content server, --api-endpoint; a full URL stands)
//
// A copy without an animator (or one without a controller) is logged as such and kept.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <memory>
#include <string>

namespace platform::bundles {
class LoadedBundle;
}

class BundleDownloadTest : public platform::Component {
  QIRO_COMPONENT(BundleDownloadTest)
 public:
  static void describe(platform::TypeBuilder<BundleDownloadTest>& t);

  std::string bundleUrl = "/test/bundle.glb";

  void start() override;

 private:
  void onBundle(const std::shared_ptr<platform::bundles::LoadedBundle>& bundle);
};
