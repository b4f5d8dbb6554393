/*
 * Adds the component types of the older scan screen to the global type registry, among them the
 * target handler that downloads scanned content.
 */
#include "legacy_scan/register.h"

#include "legacy_scan/MessagePanelScript.h"
#include "legacy_scan/ScanItController.h"
#include "legacy_scan/cloudHandler.h"
#include "legacy_scan/cloudTrackableEventHandler.h"

#include "platform/runtime/registry.h"

namespace legacy_scan {
void registerTypes() {
  auto& r = platform::Registry::global();
  r.add<MessagePanelScript>();
  r.add<ScanItController>();
  r.add<cloudHandler>();
  r.add<cloudTrackableEventHandler>();
}
}  // namespace legacy_scan
