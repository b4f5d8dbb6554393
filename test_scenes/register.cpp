/*
 * Adds four test scene component types to the global registry, one add call per class, so a
 * further component needs a line here.
 */
#include "test_scenes/register.h"

#include "platform/runtime/registry.h"
#include "test_scenes/BundleDownloadTest.h"
#include "test_scenes/BundleWebLoader.h"
#include "test_scenes/ImageTestScript.h"
#include "test_scenes/callAPIController.h"

namespace test_scenes {
void registerTypes() {
  auto& r = platform::Registry::global();
  r.add<ImageTestScript>();
  r.add<BundleDownloadTest>();
  r.add<BundleWebLoader>();
  r.add<callAPIController>();
}
}  // namespace test_scenes
