// Downloads one picture when its scene starts, logs the progress and the picture's size, and
// puts it on the MeshRenderer of its own object as the main texture.
//
//   {"type": "ImageTestScript", "url": "/test/image.png"}
//   (a path starting with "/" is on the configured content server, --api-endpoint; a full URL stands)
//
// A failed download logs its error and still goes on to the size lines: an error reply that is
// a picture is shown; one that is not logs a size of 0 x 0 and leaves the material as it was.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

class ImageTestScript : public platform::Component {
  QIRO_COMPONENT(ImageTestScript)
 public:
  static void describe(platform::TypeBuilder<ImageTestScript>& t);

  std::string url = "/test/image.png";

  void start() override;

 private:
  platform::Task DownloadImage(std::string url);
};
