#include "settings/register.h"

#include "platform/runtime/registry.h"

namespace settings {
void registerTypes() {}
}  // namespace settings
