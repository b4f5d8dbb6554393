/*
 * Holds the target an image-target object stands for, and tells of its tracking status only when
 * setStatus() brings a new one.
 */
#include "platform/ar/image_target.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

namespace platform::ar {

void ImageTarget::describe(TypeBuilder<ImageTarget>&) {}

void ImageTarget::assign(const CloudSearchResult& result) {
  targetName_ = result.targetName;
  uniqueTargetId_ = result.uniqueTargetId;
  metadata_ = result.metadata;
  status_ = TrackingStatus::noPose;
}

void ImageTarget::release() {
  targetName_.clear();
  uniqueTargetId_.clear();
  metadata_.reset();
  status_ = TrackingStatus::noPose;
}

void ImageTarget::setStatus(TrackingStatus status) {
  if (status == status_) return;
  TrackingStatus previous = status_;
  status_ = status;
  bool wasFound = previous == TrackingStatus::tracked, isFound = status == TrackingStatus::tracked;
  // Only tracked counts as found here: tracked to limited traces lost, and limited to noPose then
  // traces nothing, though listeners run for both.
  if (wasFound != isFound) trace::emit(trace::kind::tracking, std::string(isFound ? "found " : "lost ") + trace::quote(targetName_));
  onStatusChanged.invoke(previous, status);
}

}  // namespace platform::ar
