// Requests one content bundle through the engine's bundle request when its scene starts and
// loads all its objects. A network error or HTTP error status logs the request's error text; a
// reply that is no bundle is logged once, by the loader.
//
//   {"type": "BundleWebLoader", "bundleUrl": "/test/bundle.glb"}
//   (a path starting with "/" is on the configured content server, --api-endpoint; a full URL stands)
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

class BundleWebLoader : public platform::Component {
  QIRO_COMPONENT(BundleWebLoader)
 public:
  static void describe(platform::TypeBuilder<BundleWebLoader>& t);

  std::string bundleUrl = "/test/bundle.glb";

  void start() override;

 private:
  platform::Task load();
};
