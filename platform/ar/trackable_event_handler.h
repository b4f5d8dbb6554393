// The base of components that react when the image target of their object is found or lost.
//
//   class MyHandler : public platform::ar::TrackableEventHandler {
//     QIRO_COMPONENT(MyHandler)
//    protected:
//     void start() override { TrackableEventHandler::start(); ... }
//     void OnTrackingFound() override { TrackableEventHandler::OnTrackingFound(); ... }
//     void OnTrackingLost() override { TrackableEventHandler::OnTrackingLost(); ... }
//   };
//
// start() registers for the status of the ImageTarget on the same object. When its status becomes
// tracked, OnTrackingFound() runs; when it leaves tracked, OnTrackingLost(). The base's found
// action enables the renderers, box colliders and canvases of the object's children (inactive
// ones included) and raises onTargetFound; its lost action disables them and raises
// onTargetLost. Layout data: {"type": "TrackableEventHandler"} next to an ImageTarget.
#pragma once

#include "platform/ar/types.h"
#include "platform/runtime/component.h"
#include "platform/runtime/event.h"
#include "platform/runtime/registry.h"

#include <string>

namespace platform::ar {

class ImageTarget;

class TrackableEventHandler : public Component {
  QIRO_COMPONENT(TrackableEventHandler)
 public:
  static void describe(TypeBuilder<TrackableEventHandler>& t);

  Event<> onTargetFound;
  Event<> onTargetLost;

  // The ImageTarget of this object, or nullptr.
  ImageTarget* trackable() const;
  // The name of the cloud target that the image target stands for; empty when none.
  std::string targetName() const;

  virtual void OnTrackingFound();
  virtual void OnTrackingLost();

 protected:
  void start() override;
  // Shows or hides what the children draw and what touches can hit.
  void setChildrenVisible(bool visible);

 private:
  void statusChanged(TrackingStatus previous, TrackingStatus now);
};

}  // namespace platform::ar
