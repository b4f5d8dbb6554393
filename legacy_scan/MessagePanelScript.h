// The one-line message panel of the older scan screen: a text on a background whose colour says
// what kind of message it is.
//
//   mps->SetMessage("No internet connection.", QIROUtility::MessageType::alert);
//
// Layout data: {"type": "MessagePanelScript", "normalColor": "#2E7D32", "warningColor": "#F9A825",
// "alertColor": "#C62828", "messageText": "Canvas/MessagePanel/Text"} on the panel's object, which
// also carries the Image drawing the background. alert takes alertColor, warning warningColor,
// info and any other number normalColor. Showing and hiding the panel is its owner's business
// (cloudTrackableEventHandler, by its message status).
#pragma once

#include "shell/QIROUtility.h"

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/widgets.h"

#include <string>

class MessagePanelScript : public platform::Component {
  QIRO_COMPONENT(MessagePanelScript)
 public:
  static void describe(platform::TypeBuilder<MessagePanelScript>& t);

  platform::Color normalColor{1, 1, 1, 1};
  platform::Color warningColor{1, 1, 1, 1};
  platform::Color alertColor{1, 1, 1, 1};
  platform::Ref<platform::ui::Text> messageText;

  void SetMessage(const std::string& message, QIROUtility::MessageType messageType);
};
