// The look of a video surface from two record values, and the material settings each look takes.
//
//   content::VideoLook look = content::videoLookFor(record.integer("transparentVideo"), greenScreen);
//   content::applyVideoLook(material, look, settings, [&] { return record.colour("chromaKeyColor"); });
//
// The table:
//   "transparentVideo" not 1                     opaque        opaqueShader, no parameters
//   "transparentVideo" 1, "isGreenScreen" 1      colour-keyed  keyedShader, "_thresh" = threshold,
//                                                              "_slope" = slope, "_keyingColor" = key
//   "transparentVideo" 1, "isGreenScreen" not 1  cut-off       cutOffShader, "_Cutoff" = cutOffPerc
//
// The key colour is read only for the colour-keyed look, after its two floats are set, so a record
// without a usable "chromaKeyColor" fails there and only there. What a screen adds around the look
// (the older scan screen lights both transparent looks) stays with that screen.
#pragma once

#include <glm/glm.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::render {
class Material;
}

namespace content {

enum class VideoLook { opaque, cutOff, colourKeyed };

VideoLook videoLookFor(std::int32_t transparentVideo, std::int32_t isGreenScreen);
// "opaque", "cut-off", "colour-keyed".
const char* videoLookName(VideoLook look);

// What the screen's layout gives each look.
struct VideoLookSettings {
  std::string opaqueShader;
  std::string cutOffShader;
  std::string keyedShader;
  float cutOffPerc = 0.5f;
  float threshold = 0.8f;
  float slope = 0.2f;
};

void applyVideoLook(platform::render::Material& material, VideoLook look, const VideoLookSettings& settings,
                    const std::function<glm::vec4()>& keyColour);

}  // namespace content
