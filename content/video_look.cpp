/*
 * Turns two record integers into a look, then writes that look's shader and parameters to a
 * material.
 */
#include "content/video_look.h"

#include "platform/render/material.h"

namespace content {

VideoLook videoLookFor(std::int32_t transparentVideo, std::int32_t isGreenScreen) {
  // Only an exact 1 counts: (0, 1) gives opaque whatever the second value says, and (1, 2) gives
  // cutOff.
  if (transparentVideo != 1) return VideoLook::opaque;
  return isGreenScreen == 1 ? VideoLook::colourKeyed : VideoLook::cutOff;
}

const char* videoLookName(VideoLook look) {
  switch (look) {
    case VideoLook::opaque: return "opaque";
    case VideoLook::cutOff: return "cut-off";
    case VideoLook::colourKeyed: return "colour-keyed";
  }
  // Reached only by a number outside the enumeration.
  return "opaque";
}

void applyVideoLook(platform::render::Material& material, VideoLook look, const VideoLookSettings& settings,
                    const std::function<glm::vec4()>& keyColour) {
  switch (look) {
    case VideoLook::opaque:
      material.setShader(settings.opaqueShader);
      break;
    case VideoLook::colourKeyed:
      material.setShader(settings.keyedShader);
      material.setFloat("_thresh", settings.threshold);
      material.setFloat("_slope", settings.slope);
      // If keyColour throws, nothing is rolled back: the material keeps the keyed shader and both
      // floats.
      material.setColor("_keyingColor", keyColour());
      break;
    case VideoLook::cutOff:
      material.setShader(settings.cutOffShader);
      material.setFloat("_Cutoff", settings.cutOffPerc);
      break;
  }
}

}  // namespace content
