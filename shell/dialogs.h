// The message dialog and the error panel that screens place in their layouts. Both are passive:
// a screen shows them by activating their object; they act only on their own buttons.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <string>

namespace platform::ui {
class Text;
}
class TransitionController;

class DialogBoxController : public platform::Component {
  QIRO_COMPONENT(DialogBoxController)
 public:
  static void describe(platform::TypeBuilder<DialogBoxController>& t);
  platform::Ref<platform::GameObject> txtTitle;    // carries a text element
  platform::Ref<platform::GameObject> txtContent;  // carries a text element
  platform::Ref<platform::GameObject> dialogBox;   // carries a layout rectangle

  // The OK button: hides the object that carries this component (the whole dialog).
  void onButtonOKClick();
  void setTitle(const std::string& title);
  void setContent(const std::string& content);
  // The box's size in layout units; its anchors stay as configured.
  void setDialogBoxSize(float width, float height);
};

class DefaultErrorController : public platform::Component {
  QIRO_COMPONENT(DefaultErrorController)
 public:
  static void describe(platform::TypeBuilder<DefaultErrorController>& t);
  platform::Ref<platform::ui::Text> errorDescription;
  platform::Ref<TransitionController> tsc;  // configured with the panel; its actions do not use it

  void SetErrorDialog(const std::string& desc);
  // The close button: ends the application at once.
  void CloseButton();
};
