/*
 * Adds the device location lookup component to the global type registry.
 */
#include "location/register.h"

#include "location/GALocationController.h"
#include "platform/runtime/registry.h"

namespace location {
void registerTypes() { platform::Registry::global().add<GALocationController>(); }
}  // namespace location
