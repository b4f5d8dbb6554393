/*
 * Readies a new OpenGL context for use: loads the driver's functions, checks that the version is
 * new enough and composes the description.
 */
#include "platform/render/gl/context.h"

#include <cstdio>

namespace platform::render::gl {

void Context::drawableSize(int* width, int* height) const {
  *width = 0;
  *height = 0;
}

// The context must already be current. `reason` is written without a null check, but only on
// failure.
bool Context::finishSetUp(ProcLoader loader, bool gles, std::string* reason) {
  gles_ = gles;
  std::string missing;
  if (!loadGlApi(api_, loader, &missing)) {
    *reason = "graphics driver lacks " + missing;
    return false;
  }
  const auto text = [&](GLenum what) {
    const GLubyte* s = api_.GetString(what);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
  };
  const std::string version = text(GL_VERSION);
  int major = 0, minor = 0;
  // Desktop: "4.5 (Core Profile) Mesa ..."; ES: "OpenGL ES 3.2 Mesa ...".
  const char* digits = version.c_str();
  // The prefix is 10 characters long, so "OpenGL ES 3.2 Mesa" is read from "3.2".
  if (version.rfind("OpenGL ES ", 0) == 0) digits += 10;
  if (std::sscanf(digits, "%d.%d", &major, &minor) != 2) {
    *reason = "unreadable graphics version \"" + version + "\"";
    return false;
  }
  // Desktop 3.2 is refused while 3.3 and 4.0 pass.
  const bool enough = gles ? major >= 3 : (major > 3 || (major == 3 && minor >= 3));
  if (!enough) {
    *reason = "graphics version " + version + " is too old (" + (gles ? "OpenGL ES 3.0" : "OpenGL 3.3") + " needed)";
    return false;
  }
  description_ = (gles ? "" : "OpenGL ") + version + " on " + text(GL_RENDERER);
  return true;
}

}  // namespace platform::render::gl
