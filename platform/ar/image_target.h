// The image-target object's trackable: which cloud target it stands for and its tracking status.
//
//   auto* t = imageTargetObject.getComponent<platform::ar::ImageTarget>();
//   t->onStatusChanged.addListener(*this, [](auto previous, auto now) { ... });
//   t->targetName();   // the tracked target's name; empty while it stands for none
//
// The target finder (target_finder.h) makes it stand for a search result; the controller sets
// its status from the tracker. Listeners run only when the status changes; being released by
// the target finder drops the target without running them.
#pragma once

#include "platform/ar/types.h"
#include "platform/runtime/component.h"
#include "platform/runtime/event.h"
#include "platform/runtime/registry.h"

#include <optional>
#include <string>

namespace platform::ar {

class ImageTarget : public Component {
  QIRO_COMPONENT(ImageTarget)
 public:
  static void describe(TypeBuilder<ImageTarget>& t);

  const std::string& targetName() const { return targetName_; }
  const std::string& uniqueTargetId() const { return uniqueTargetId_; }
  const std::optional<std::string>& metadata() const { return metadata_; }
  bool holdsTarget() const { return !targetName_.empty(); }
  TrackingStatus status() const { return status_; }

  Event<TrackingStatus /*previous*/, TrackingStatus /*now*/> onStatusChanged;

  // ---- used by the target finder and the controller ------------------------------------------
  void assign(const CloudSearchResult& result);
  void release();
  void setStatus(TrackingStatus status);

 private:
  std::string targetName_;
  std::string uniqueTargetId_;
  std::optional<std::string> metadata_;
  TrackingStatus status_ = TrackingStatus::noPose;
};

}  // namespace platform::ar
