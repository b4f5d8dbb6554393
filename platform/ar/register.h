// Registers the AR engine's component types (ImageTarget, TrackableEventHandler,
// CloudRecognition, CloudRecognitionHandler, ArCamera) for layout data; idempotent.
#pragma once

namespace platform::ar {
void registerTypes();
}
