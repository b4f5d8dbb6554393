/*
 * Turns status changes of an image target into found and lost actions. start() subscribes to the
 * target, statusChanged() picks out the changes that cross the tracked boundary, and the virtual
 * actions switch the children and then raise the events.
 */
#include "platform/ar/trackable_event_handler.h"

#include "platform/ar/image_target.h"
#include "platform/render/components.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/ui/widgets.h"

namespace platform::ar {

void TrackableEventHandler::describe(TypeBuilder<TrackableEventHandler>&) {}

ImageTarget* TrackableEventHandler::trackable() const { return gameObject().getComponent<ImageTarget>(); }

std::string TrackableEventHandler::targetName() const {
  ImageTarget* t = trackable();
  return t ? t->targetName() : std::string();
}

void TrackableEventHandler::start() {
  ImageTarget* target = trackable();
  if (!target) {
    log::error(Component::describe() + ": no ImageTarget on this object; found and lost never come");
    return;
  }
  target->onStatusChanged.addListener(
      *this, [this](TrackingStatus previous, TrackingStatus now) { statusChanged(previous, now); });
}

void TrackableEventHandler::statusChanged(TrackingStatus previous, TrackingStatus now) {
  bool wasFound = previous == TrackingStatus::tracked, isFound = now == TrackingStatus::tracked;
  // Only entering or leaving tracked counts: noPose to limited calls neither action, while tracked
  // to limited already counts as lost.
  if (isFound && !wasFound) OnTrackingFound();
  else if (wasFound && !isFound) OnTrackingLost();
}

void TrackableEventHandler::OnTrackingFound() {
  // The children are switched before the event is raised, so listeners find them already enabled.
  setChildrenVisible(true);
  onTargetFound.invoke();
}

void TrackableEventHandler::OnTrackingLost() {
  setChildrenVisible(false);
  onTargetLost.invoke();
}

void TrackableEventHandler::setChildrenVisible(bool visible) {
  // The object's own components are not its children's: a renderer on the target itself stays.
  for (auto& child : gameObject().children()) {
    // Each pass sets the enabled flag outright, so a renderer that was disabled on its own before
    // is enabled too when the target is found.
    for (auto* r : child->getComponentsInChildren<Renderer>(true)) r->setEnabled(visible);
    for (auto* c : child->getComponentsInChildren<BoxCollider>(true)) c->setEnabled(visible);
    for (auto* c : child->getComponentsInChildren<ui::Canvas>(true)) c->setEnabled(visible);
  }
}

}  // namespace platform::ar
