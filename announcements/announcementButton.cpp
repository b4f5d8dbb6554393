#include "announcements/announcementButton.h"

#include "announcements/AnnouncementPanelScript.h"
#include "announcements/DetailViewController.h"
#include "announcements/OverflowText.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/scene.h"
#include "platform/ui/widgets.h"

namespace {

DetailViewController* findDetailView() {
  for (auto& root : platform::Engine::current().scene().roots()) {
    if (auto* d = root->getComponentInChildren<DetailViewController>(true)) return d;
  }
  return nullptr;
}

}  // namespace

void announcementButton::start() {
  auto* button = gameObject().getComponent<platform::ui::Button>();
  if (!button) throw platform::MissingObject("announcementButton needs a Button on '" + gameObject().path() + "'");
  platform::Ref<announcementButton> self(this);
  button->onClick.addListener([self] {
    if (self) self->startTask(self->DetailViewDelay(0.5f));
  });
}

platform::Task announcementButton::DetailViewDelay(float delay) {
  platform::Ref<DetailViewController> detail(findDetailView());
  if (!detail) throw platform::MissingObject("this screen has no DetailViewController");
  detail->ToggleDetailView(true);
  co_await platform::wait::seconds(delay);
  auto* row = gameObject().getComponent<AnnouncementPanelScript>();
  if (!row) throw platform::MissingObject("announcementButton on '" + gameObject().path() + "' has no AnnouncementPanelScript");
  const std::string title = row->title->text();
  // The row may show the description shortened; the detail view shows all of it.
  auto* overflow = row->description->gameObject().getComponent<OverflowText>();
  const std::string description = overflow ? overflow->originText : row->description->text();
  detail->SetPanelItem(row->contentImageURL, title, description);
}
