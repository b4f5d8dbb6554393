/*
 * A tap starts a task that finds the detail view in the current scene, slides it in, waits, and
 * only then reads the row's texts and hands them over, so the panel gets what the row holds after
 * the wait.
 */
#include "announcements/announcementButton.h"

#include "announcements/AnnouncementPanelScript.h"
#include "announcements/DetailViewController.h"
#include "announcements/OverflowText.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/scene.h"
#include "platform/ui/widgets.h"

namespace {

// Searches the scene's roots in order and returns the first match, or null when no root has one,
// which DetailViewDelay turns into MissingObject before anything moves.
DetailViewController* findDetailView() {
  for (auto& root : platform::Engine::current().scene().roots()) {
    if (auto* d = root->getComponentInChildren<DetailViewController>(true)) return d;
  }
  return nullptr;
}

}  // namespace

void announcementButton::start() {
  auto& button = gameObject().requireComponent<platform::ui::Button>();
  button.onClick.addListener(*this, [this] { startTask(DetailViewDelay(0.5f)); });
}

platform::Task announcementButton::DetailViewDelay(float delay) {
  platform::Ref<DetailViewController> detail(findDetailView());
  if (!detail) throw platform::MissingObject("this screen has no DetailViewController");
  detail->ToggleDetailView(true);
  co_await platform::wait::seconds(delay);
  auto* row = &gameObject().requireComponent<AnnouncementPanelScript>();
  const std::string title = row->title->text();
  // The row may show the description shortened; the detail view shows all of it.
  auto* overflow = row->description->gameObject().getComponent<OverflowText>();
  // Without an OverflowText beside the description, the text on display is passed on.
  const std::string description = overflow ? overflow->originText : row->description->text();
  detail->SetPanelItem(row->contentImageURL, title, description);
}
