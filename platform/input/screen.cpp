/*
 * Keeps one pixel size for the whole process, not one per engine.
 */
#include "platform/input/screen.h"

namespace platform {
namespace Screen {
namespace {
int g_width = 720, g_height = 1280;
}
int width() { return g_width; }
int height() { return g_height; }
void setSize(int w, int h) {
  // Sides stay at least 1: 0 x 600 is stored as 1 x 600.
  g_width = w > 0 ? w : 1;
  g_height = h > 0 ? h : 1;
}
}  // namespace Screen
}  // namespace platform
