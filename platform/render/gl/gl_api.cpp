/*
 * Fills the function table from the context's loader, going on after a miss so that one call names
 * every missing function, as in "glClear, glFinish", rather than just the first.
 */
#include "platform/render/gl/gl_api.h"

namespace platform::render::gl {

bool loadGlApi(GlApi& api, ProcLoader loader, std::string* missing) {
  bool complete = true;
#define QIRO_GL_LOAD(name, upper)                                                  \
  api.name = reinterpret_cast<PFNGL##upper##PROC>(loader("gl" #name));             \
  if (!api.name) {                                                                 \
    complete = false;                                                              \
    if (missing) *missing += (missing->empty() ? "gl" : ", gl") + std::string(#name); \
  }
  QIRO_GL_FUNCTIONS(QIRO_GL_LOAD)
#undef QIRO_GL_LOAD
  return complete;
}

}  // namespace platform::render::gl
