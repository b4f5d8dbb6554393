// Puts a decoder's current picture on a texture with no copy on the way: the picture's pixels move
// into the texture, the texture's previous pixels go back to the decoder to be filled again, and
// the texture's upload is the one copy, straight to the device.
//
//   if (video.frameChanged()) uploadCurrentPicture(video, texture);   // texture made on first use
#pragma once

#include "platform/media/video_decoder.h"
#include "platform/render/texture.h"

#include <memory>

namespace platform {

// False (texture unchanged) when the decoder has no picture to give.
bool uploadCurrentPicture(VideoDecoder& decoder, std::shared_ptr<render::Texture2D>& texture);

}  // namespace platform
