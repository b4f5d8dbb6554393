// Draws the active scene every frame: the cameras by depth, then the UI canvases over them.
//
//   platform::render::installSceneDrawing(engine, *device);   // the runner, once
//
// Canvases draw in sorting order, each depth first (later siblings on top). An Bitmap shows its
// picture, else its sprite from the asset folder, else its colour; a Text draws with the bundled
// font; a RectMask clips its children to its rectangle. The caller presents the frame (after any
// screenshot has read it).
#pragma once

namespace platform {
class Engine;
}

namespace platform::render {

class Device;

void installSceneDrawing(Engine& engine, Device& device);
// Lets go of what the drawing keeps on the device (before the device goes).
void releaseSceneDrawing();
// The UI pass alone, onto the device's active target (tests, the drawing hook).
void drawCanvases(Device& device);

}  // namespace platform::render
