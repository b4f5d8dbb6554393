/*
 * Adds both component types to the global registry, which has to happen through one
 * registerTypes() call.
 */
#include "settings/register.h"

#include "platform/runtime/registry.h"
#include "settings/QiroVibrationManager.h"
#include "settings/SettingsController.h"

namespace settings {
void registerTypes() {
  auto& r = platform::Registry::global();
  r.add<QiroVibrationManager>();
  r.add<SettingsController>();
}
}  // namespace settings
