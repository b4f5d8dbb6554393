#include "platform/media/video_upload.h"

namespace platform {

bool uploadCurrentPicture(VideoDecoder& decoder, std::shared_ptr<render::Texture2D>& texture) {
  const VideoDecoder::Frame* frame = decoder.currentFrame();
  if (frame == nullptr || frame->pixels.empty()) return false;
  Bitmap picture;
  picture.width = frame->width;
  picture.height = frame->height;
  picture.format = Bitmap::RGBA32;
  // The storage handed in is the one the texture gave back last time.
  if (texture) picture.pixels = texture->exchangePixels(Bitmap{}).pixels;
  picture.pixels.clear();
  if (!decoder.takeCurrentPixels(picture.pixels)) return false;
  if (!texture) texture = std::make_shared<render::Texture2D>(std::move(picture));
  else texture->setPixels(std::move(picture));
  texture->apply();
  return true;
}

}  // namespace platform
