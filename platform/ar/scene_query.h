// The AR components look each other up in the active scene (platform/runtime/scene_query.h).
#pragma once

#include "platform/runtime/scene_query.h"

namespace platform::ar {
using platform::findInScene;
}  // namespace platform::ar
