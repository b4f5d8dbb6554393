/*
 * Adds CloudContentManager to the global registry as the content side's type.
 */
#include "scan/register.h"

#include "scan/CloudContentManager.h"

#include "platform/runtime/registry.h"

namespace QIRO {
void registerContentTypes() { platform::Registry::global().add<CloudContentManager>(); }
}  // namespace QIRO
