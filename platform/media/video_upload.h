// Puts a decoder's current picture on a texture with no copy on the processor on the way.
//   - Planar YUV pictures (VideoDecoder::Options::planes): the decoder's planes go straight to a
//     PlanarTexture on the device, which the video looks' shaders turn into RGB.
//   - RGBA pictures: the picture's pixels move into a Texture2D, the texture's previous pixels go
//     back to the decoder to be filled again, and the texture's upload is the one copy.
//
//   if (video.frameChanged()) uploadCurrentPicture(video, texture);   // texture made on first use
#pragma once

#include "platform/media/video_decoder.h"
#include "platform/render/texture.h"

#include <memory>

namespace platform {

// False (texture unchanged) when the decoder has no picture to give. The texture is replaced by
// one of the kind the picture needs (a PlanarTexture or a Texture2D) when it is of the other kind.
bool uploadCurrentPicture(VideoDecoder& decoder, std::shared_ptr<render::Texture>& texture);
// For a consumer that wants pixels: a planar picture is refused (false), so use it with a decoder
// that hands out RGBA.
bool uploadCurrentPicture(VideoDecoder& decoder, std::shared_ptr<render::Texture2D>& texture);

}  // namespace platform
