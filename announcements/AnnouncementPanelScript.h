// One row of the announcement list: its picture, title and description elements, and the URL of
// the picture that the detail view shows. Rows are made from the row template by
// WhatsNewController; the row's object is named after the announcement's id.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/widgets.h"

#include <string>

class AnnouncementPanelScript : public platform::Component {
  QIRO_COMPONENT(AnnouncementPanelScript)
 public:
  static void describe(platform::TypeBuilder<AnnouncementPanelScript>& t);

  platform::Ref<platform::ui::Image> thumbnail;  // keeps the template's picture until one arrives
  platform::Ref<platform::ui::Text> title;
  platform::Ref<platform::ui::Text> description;  // shortened on the row by OverflowText
  std::string contentImageURL;                    // empty when the announcement has none
};
