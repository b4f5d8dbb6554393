// Headless OpenGL (ES) contexts through EGL, for the headless device and the tests.
#pragma once

#include "platform/render/gl/context.h"

namespace platform::render::gl {

// Null with a reason when no display offers a usable context.
std::shared_ptr<Context> createEglContext(GraphicsApi api, std::string* reason);

}  // namespace platform::render::gl
