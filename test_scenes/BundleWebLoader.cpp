#include "test_scenes/BundleWebLoader.h"
#include "shell/QIROUtility.h"

#include "platform/bundles/bundle_request.h"
#include "platform/runtime/log.h"

void BundleWebLoader::describe(platform::TypeBuilder<BundleWebLoader>& t) {
  t.field("bundleUrl", &BundleWebLoader::bundleUrl);
}

void BundleWebLoader::start() { startTask(load()); }

platform::Task BundleWebLoader::load() {
  platform::bundles::BundleRequest request = platform::bundles::requestBundle(QIROUtility::ServerUrl(bundleUrl), 1);
  co_await request;
  if (request.refused()) {
    // The loader has already said why the reply is no bundle.
  } else if (request.failed()) {
    platform::log::error(request.error());
  } else if (auto bundle = request.bundle()) {
    // Building every object is the whole exercise; nothing is kept.
    auto objects = bundle->loadAllObjects();
    platform::log::info("Loaded " + std::to_string(objects.size()) + " objects of " + bundle->source());
  }
  request.dispose();
}
