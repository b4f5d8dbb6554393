/*
 * Defines the static reference that registerOverlay() sets and current() returns.
 */
#include "scan/CallToActionOverlay.h"

namespace QIRO {

platform::Ref<CallToActionOverlay> CallToActionOverlay::current_;

}  // namespace QIRO
