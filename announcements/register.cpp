/*
 * Adds the component types of the announcements screen to the global registry; the app's
 * constructor runs this through registerAppTypes before it creates the engine, so they are known
 * before a scene is loaded.
 */
#include "announcements/register.h"

#include "announcements/AnnouncementPanelScript.h"
#include "announcements/DetailPanel.h"
#include "announcements/DetailViewController.h"
#include "announcements/OverflowText.h"
#include "announcements/WhatsNewController.h"
#include "announcements/announcementButton.h"
#include "announcements/genericMove.h"
#include "platform/runtime/registry.h"

namespace announcements {
void registerTypes() {
  auto& r = platform::Registry::global();
  r.add<WhatsNewController>();
  r.add<AnnouncementPanelScript>();
  r.add<announcementButton>();
  r.add<DetailViewController>();
  r.add<DetailPanel>();
  r.add<genericMove>();
  r.add<OverflowText>();
}
}  // namespace announcements
