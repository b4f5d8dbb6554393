#include "platform/ar/types.h"

namespace platform::ar {

const char* trackingStatusName(TrackingStatus status) {
  switch (status) {
    case TrackingStatus::noPose: return "no-pose";
    case TrackingStatus::limited: return "limited";
    case TrackingStatus::tracked: return "tracked";
  }
  return "no-pose";
}

const char* focusModeName(FocusMode mode) {
  switch (mode) {
    case FocusMode::normal: return "normal";
    case FocusMode::triggerAuto: return "trigger-auto";
    case FocusMode::continuousAuto: return "continuous";
    case FocusMode::infinity: return "infinity";
    case FocusMode::macro: return "macro";
  }
  return "normal";
}

}  // namespace platform::ar
