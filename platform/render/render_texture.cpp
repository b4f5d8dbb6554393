/*
 * Records a render target's size and depth format and leaves its device objects to gl::Access.
 * Only create() looks up the current device; isCreated() and release() work from the texture
 * alone.
 */
#include "platform/render/render_texture.h"

#include <algorithm>
#include <cstring>
#include "platform/render/device.h"
#include "platform/render/gl/backend.h"
#include "platform/render/mesh.h"
#include "platform/render/texture.h"
#include "platform/runtime/log.h"

namespace platform::render {

// --- RenderTexture

RenderTexture::RenderTexture(int width, int height, int depthBits)
    : width_(width), height_(height), depthBits_(depthBits <= 0 ? 0 : depthBits == 16 ? 16 : 24) {}

RenderTexture::~RenderTexture() = default;

bool RenderTexture::create() {
  Device* device = Device::current();
  if (!device) {
    log::warning("no graphics device: render texture not made");
    return false;
  }
  gl::DeviceState& state = device->state();
  // The order matters: target() runs only once use() has succeeded, and a null target is reported
  // as failure.
  return state.use() && gl::Access::target(state, *this) != nullptr;
}

bool RenderTexture::isCreated() const { return gl::Access::hasTarget(*this); }

void RenderTexture::release() { gl::Access::releaseTarget(*this); }

}  // namespace platform::render
