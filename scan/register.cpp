/*
 * Puts the scan screen's component types into the global registry. registerTypes() is the single
 * entry point: it runs the content half first and then the tracking half, which also has the AR
 * engine register its own components before adding the screen's.
 */
#include "scan/register.h"

#include "platform/ar/register.h"
#include "platform/runtime/registry.h"
#include "scan/CloudContentManager.h"
#include "scan/CloudTrackableEventHandler.h"
#include "scan/RotatableContentController.h"
#include "scan/ScanCameraFocus.h"
#include "scan/ScanManager.h"
#include "scan/ScanUIManager.h"

namespace QIRO {

void registerTypes() {
  registerContentTypes();
  registerTrackingTypes();
}

void registerContentTypes() { platform::Registry::global().add<CloudContentManager>(); }

void registerTrackingTypes() {
  // The scan screen's layout places the AR engine's components next to its own.
  platform::ar::registerTypes();
  auto& r = platform::Registry::global();
  r.add<RotatableContentController>();
  r.add<ScanCameraFocus>();
  r.add<ScanManager>();
  r.add<ScanUIManager>();
  r.add<CloudTrackableEventHandler>();
}

}  // namespace QIRO
