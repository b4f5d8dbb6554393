/*
 * Registers the detail panel's picture, title and description references by name with the type
 * builder.
 */
#include "announcements/DetailPanel.h"

void DetailPanel::describe(platform::TypeBuilder<DetailPanel>& t) {
  t.field("contentImage", &DetailPanel::contentImage);
  t.field("contentTitle", &DetailPanel::contentTitle);
  t.field("contentDescription", &DetailPanel::contentDescription);
}
