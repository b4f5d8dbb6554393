/*
 * Puts a message into the panel's text and tints the Image on the same object by message type.
 */
#include "legacy_scan/MessagePanelScript.h"

#include "platform/runtime/game_object.h"

// Layout data sets the fields by these quoted names, so changing one breaks the layouts that use
// it.
void MessagePanelScript::describe(platform::TypeBuilder<MessagePanelScript>& t) {
  t.field("normalColor", &MessagePanelScript::normalColor);
  t.field("warningColor", &MessagePanelScript::warningColor);
  t.field("alertColor", &MessagePanelScript::alertColor);
  t.field("messageText", &MessagePanelScript::messageText);
}

void MessagePanelScript::SetMessage(const std::string& message, QIROUtility::MessageType messageType) {
  messageText->setText(message);
  auto* background = gameObject().getComponent<platform::ui::Image>();
  // The text has already changed when this throws; only the colour is left as it was.
  if (!background) throw platform::MissingObject("the message panel '" + gameObject().path() + "' has no Image");
  switch (messageType) {
    case QIROUtility::MessageType::alert: background->color = alertColor; break;
    case QIROUtility::MessageType::warning: background->color = warningColor; break;
    default: background->color = normalColor; break;
  }
}
