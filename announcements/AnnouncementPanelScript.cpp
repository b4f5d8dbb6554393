/*
 * Binds the row component's three element references and its picture URL to names in the
 * platform's type builder.
 */
#include "announcements/AnnouncementPanelScript.h"

void AnnouncementPanelScript::describe(platform::TypeBuilder<AnnouncementPanelScript>& t) {
  t.field("thumbnail", &AnnouncementPanelScript::thumbnail);
  t.field("title", &AnnouncementPanelScript::title);
  t.field("description", &AnnouncementPanelScript::description);
  t.field("contentImageURL", &AnnouncementPanelScript::contentImageURL);
}
