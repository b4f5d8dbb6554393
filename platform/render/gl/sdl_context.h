// A window with its OpenGL (ES) context through SDL2, for the desktop program.
#pragma once

#include "platform/render/gl/context.h"

namespace platform::render::gl {

// Null with a reason when there is no window system or no usable context.
std::shared_ptr<Context> createSdlContext(const DeviceOptions& options, std::string* reason);

}  // namespace platform::render::gl
