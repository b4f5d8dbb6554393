// The AR engine's plain records: a cloud search result, a target's tracking status, focus modes.
//
//   platform::ar::CloudSearchResult r{.targetName = "poster", .uniqueTargetId = "7f3a", .metadata = json};
//   if (status == platform::ar::TrackingStatus::tracked) ...
//   platform::ar::focusModeName(platform::ar::FocusMode::continuousAuto);   // "continuous"
#pragma once

#include <optional>
#include <string>

namespace platform::ar {

// One recognised cloud target as the recognition service returns it.
struct CloudSearchResult {
  std::string targetName;
  std::string uniqueTargetId;
  std::optional<std::string> metadata;  // absent when the target's owner stored none
};

// What the tracker knows of a target in the current camera frame. Only `tracked` counts as found.
enum class TrackingStatus { noPose, limited, tracked };
const char* trackingStatusName(TrackingStatus status);  // "no-pose", "limited", "tracked"

// Why the recognition service could not start, or could not answer a camera frame.
enum class RecognitionError { noNetwork, serviceUnavailable, refusedKey, timeOut, badFrame, unsupportedDevice };
// "no-network", "service-unavailable", "refused-key", "timeout", "bad-frame", "unsupported-device".
const char* recognitionErrorName(RecognitionError error);
// The error of a name above (or "time-out", which earlier scripts wrote); nothing for any other text.
std::optional<RecognitionError> recognitionErrorFromName(const std::string& name);

// The recognition service's own state, apart from its results: ready, failed to start, or one
// camera frame's request failed.
struct RecognitionStatus {
  enum class Kind { initialised, initError, updateError } kind = Kind::initialised;
  RecognitionError error = RecognitionError::noNetwork;  // for the two errors
};

enum class FocusMode { normal, triggerAuto, continuousAuto, infinity, macro };
// "normal", "trigger-auto", "continuous", "infinity", "macro" (as the trace writes them).
const char* focusModeName(FocusMode mode);

}  // namespace platform::ar
