// The screen's size in pixels and its orientation setting.
//
//   platform::Screen::width();                       // 720 in the default portrait screen
//   platform::Screen::setSize(1280, 720);            // the runner's --screen, or a window resize
#pragma once

namespace platform::Screen {

int width();
int height();
void setSize(int width, int height);

}  // namespace platform::Screen
