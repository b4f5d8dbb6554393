// Turns the first finger into presses and clicks on the UI.
//
// A touch that begins over a button (or toggle) presses it; ending over the same one clicks it.
// The topmost raycast target under the finger wins (later siblings and children draw on top), so
// an overlay covers what lies below it; what a RectMask clips away catches nothing. Once the finger
// has moved far enough from where it went down, the nearest drag handler under that point gets the
// drag (begin, move, end) and the press ends without a click.
#pragma once

#include "platform/ui/rect_transform.h"

#include <glm/glm.hpp>

namespace platform {
class Engine;
class GameObject;
}

namespace platform::ui {

class Selectable;

// The topmost raycast target at a screen point in the active scene, or nullptr.
GameObject* hitTest(glm::vec2 screenPoint);
// The button or toggle that a touch at that point would press, or nullptr.
Selectable* selectableAt(glm::vec2 screenPoint);

// Adds the per-frame pointer step to the engine, after its input step.
void installEventSystem(Engine& engine);

}  // namespace platform::ui
