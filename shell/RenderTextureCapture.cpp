/*
 * Draws the camera into a temporary target, copies the pixels into a texture and then puts the
 * device's previous target back.
 */
#include "shell/RenderTextureCapture.h"

#include "platform/input/screen.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/render_texture.h"
#include "platform/render/texture.h"

std::shared_ptr<platform::render::Texture2D> RenderTextureCapture::RTImage(platform::Camera& camera) {
  using namespace platform::render;
  int width = platform::Screen::width(), height = platform::Screen::height();
  auto target = std::make_shared<RenderTexture>(width, height, 24);
  auto image = std::make_shared<Texture2D>(width, height, platform::Bitmap::RGBA32);
  Device* device = Device::current();
  if (!device) return image;

  std::shared_ptr<RenderTexture> previous = device->activeTarget();
  device->setActiveTarget(target);
  camera.targetTexture = target;
  camera.render();

  // The pixels come from the active target, so this must run before the previous target is
  // restored and the temporary one released.
  image->readPixels({0, 0, width, height}, 0, 0);
  image->apply();

  device->setActiveTarget(previous);
  // Detaches the camera so it does not keep pointing at the released target.
  camera.targetTexture = nullptr;
  target->release();
  return image;
}
