/*
 * Fills, sizes and closes a message dialog, and handles an error dialog whose close button ends
 * the app. The message dialog's texts are looked up on their holder objects at each call, so a
 * holder without the expected component raises MissingObject when used, not when the screen loads.
 */
#include "shell/dialogs.h"

#include "platform/runtime/game_object.h"
#include "platform/system/system.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"
#include "shell/navigation.h"

void DialogBoxController::describe(platform::TypeBuilder<DialogBoxController>& t) {
  t.field("txtTitle", &DialogBoxController::txtTitle);
  t.field("txtContent", &DialogBoxController::txtContent);
  t.field("dialogBox", &DialogBoxController::dialogBox);
  t.action("onButtonOKClick", &DialogBoxController::onButtonOKClick);
}

// Hides the object that carries this controller, which need not be the dialogBox that
// setDialogBoxSize() changes.
void DialogBoxController::onButtonOKClick() { gameObject().setActive(false); }

namespace {
platform::ui::Text& textOn(const platform::Ref<platform::GameObject>& holder) {
  auto* text = holder->getComponent<platform::ui::Text>();
  if (!text) throw platform::MissingObject("'" + holder->path() + "' carries no text element");
  return *text;
}
}  // namespace

void DialogBoxController::setTitle(const std::string& title) { textOn(txtTitle).setText(title); }
void DialogBoxController::setContent(const std::string& content) { textOn(txtContent).setText(content); }

void DialogBoxController::setDialogBoxSize(float width, float height) {
  auto* rect = dialogBox->getComponent<platform::ui::RectTransform>();
  if (!rect) throw platform::MissingObject("'" + dialogBox->path() + "' has no layout rectangle");
  // The size along stretched anchors is relative to the parent; the rectangle's own size is what
  // the caller asks for.
  glm::vec2 parentSize{0, 0};
  // Without a parent the size stays 0, so nothing is subtracted below.
  if (platform::GameObject* parent = dialogBox->parent()) {
    platform::ui::Rect p = platform::ui::RectTransform::unitRectOf(*parent);
    parentSize = {p.width, p.height};
  }
  // With a parent 1000 wide and anchors from 0.1 to 0.9, the stretch is 800, so a requested width
  // of 600 stores -200. Where both anchors coincide the stretch is 0 and the requested size is
  // stored unchanged.
  glm::vec2 stretch = (rect->anchorMax - rect->anchorMin) * parentSize;
  rect->sizeDelta = glm::vec2(width, height) - stretch;
}

void DefaultErrorController::describe(platform::TypeBuilder<DefaultErrorController>& t) {
  t.field("errorDescription", &DefaultErrorController::errorDescription);
  t.field("tsc", &DefaultErrorController::tsc);
  t.action("CloseButton", &DefaultErrorController::CloseButton);
}

void DefaultErrorController::SetErrorDialog(const std::string& desc) { errorDescription->setText(desc); }

// Closing this dialog quits the whole app; it does not return to the screen behind it.
void DefaultErrorController::CloseButton() { platform::system::quit(); }
