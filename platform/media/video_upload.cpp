/*
 * Hands the decoder's current picture to a texture. The second overload picks the way by the
 * frame's layout: RGBA frames go through the first one, which swaps pixel storage between texture
 * and decoder, and planar frames are uploaded to the device. A caller's texture pointer is
 * replaced only after success.
 */
#include "platform/media/video_upload.h"

namespace platform {

bool uploadCurrentPicture(VideoDecoder& decoder, std::shared_ptr<render::Texture2D>& texture) {
  const VideoDecoder::Frame* frame = decoder.currentFrame();
  if (frame == nullptr || frame->layout != VideoDecoder::Frame::Layout::rgba || frame->pixels.empty()) return false;
  // Rows come padded to the converter's blocks; the texture keeps them so and skips the padding.
  const int stride = frame->stride > 0 ? frame->stride : frame->width * 4;
  if (stride % 4 != 0 || stride < frame->width * 4) return false;
  Bitmap picture;
  // The padded row counts as the bitmap's width: a picture 100 pixels wide with a stride of 448
  // bytes gives 112, and setPixels gets the real 100 separately.
  picture.width = stride / 4;
  picture.height = frame->height;
  picture.format = Bitmap::RGBA32;
  // The storage handed in is the one the texture gave back last time.
  if (texture) picture.pixels = texture->exchangePixels(Bitmap{}).pixels;
  // Clearing drops the old pixels but keeps the capacity, which goes to the decoder.
  picture.pixels.clear();
  if (!decoder.takeCurrentPixels(picture.pixels)) return false;
  if (!texture) texture = std::make_shared<render::Texture2D>(Bitmap{});
  texture->setPixels(std::move(picture), frame->width);
  texture->apply();
  return true;
}

bool uploadCurrentPicture(VideoDecoder& decoder, std::shared_ptr<render::Texture>& texture) {
  const VideoDecoder::Frame* frame = decoder.currentFrame();
  if (frame == nullptr) return false;
  if (frame->layout == VideoDecoder::Frame::Layout::rgba) {
    auto pixels = std::dynamic_pointer_cast<render::Texture2D>(texture);
    if (!uploadCurrentPicture(decoder, pixels)) return false;
    texture = std::move(pixels);
    return true;
  }
  auto planar = std::dynamic_pointer_cast<render::PlanarTexture>(texture);
  // A null texture or one of the other kind fails the cast and gets a new object.
  if (!planar) planar = std::make_shared<render::PlanarTexture>();
  render::PlanarTexture::Plane planes[4];
  for (int i = 0; i < frame->planeCount && i < 4; ++i) {
    const VideoDecoder::Plane& p = frame->planes[i];
    planes[i] = {p.data, p.stride, p.width, p.height};
  }
  const std::span<const render::PlanarTexture::Plane> given(planes, static_cast<std::size_t>(frame->planeCount));
  if (!planar->upload(given, {.bt709 = frame->bt709, .fullRange = frame->fullRange})) return false;
  texture = std::move(planar);
  return true;
}

}  // namespace platform
