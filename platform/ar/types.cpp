/*
 * Maps the enums to fixed texts and, for recognition errors, back again. The reverse lookup
 * compares against the forward function, so each spelling is written in one place, apart from one
 * extra accepted form.
 */
#include "platform/ar/types.h"

namespace platform::ar {

const char* trackingStatusName(TrackingStatus status) {
  switch (status) {
    case TrackingStatus::noPose: return "no-pose";
    case TrackingStatus::limited: return "limited";
    case TrackingStatus::tracked: return "tracked";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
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

namespace {
// The reverse lookup can return only what is listed here, so a new enumerator must be added to
// this table as well as to the switch.
constexpr RecognitionError kRecognitionErrors[] = {
    RecognitionError::noNetwork, RecognitionError::serviceUnavailable, RecognitionError::refusedKey,
    RecognitionError::timeOut,   RecognitionError::badFrame,           RecognitionError::unsupportedDevice};
}  // namespace

const char* recognitionErrorName(RecognitionError error) {
  switch (error) {
    case RecognitionError::noNetwork: return "no-network";
    case RecognitionError::serviceUnavailable: return "service-unavailable";
    case RecognitionError::refusedKey: return "refused-key";
    case RecognitionError::timeOut: return "timeout";
    case RecognitionError::badFrame: return "bad-frame";
    case RecognitionError::unsupportedDevice: return "unsupported-device";
  }
  return "no-network";
}

// The match is exact and case-sensitive: "timeout" is found through the table, "Timeout" gives
// nothing.
std::optional<RecognitionError> recognitionErrorFromName(const std::string& name) {
  if (name == "time-out") return RecognitionError::timeOut;
  for (RecognitionError e : kRecognitionErrors)
    if (name == recognitionErrorName(e)) return e;
  return std::nullopt;
}

}  // namespace platform::ar
