// Registers the component types of the scan screen.
#pragma once

namespace QIRO {
void registerTypes();
// The content side (metadata, content manager, downloads, placement) and the tracking side
// (recognition events, overlay, focus, touch rotation) register their own types.
void registerContentTypes();
void registerTrackingTypes();
}  // namespace QIRO
