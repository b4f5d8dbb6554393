/*
 * Gives registerTrackingTypes() an empty body, so this definition registers nothing.
 */
#include "scan/register.h"

#include "platform/runtime/registry.h"

namespace QIRO {
void registerTrackingTypes() {}
}  // namespace QIRO
