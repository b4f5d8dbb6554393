// Clips the drawing of an object's children to its own rectangle (scroll view viewports).
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

namespace platform::ui {

class RectMask : public Component {
  QIRO_COMPONENT(RectMask)
};

}  // namespace platform::ui
