// The two enumerations of the older scan screen: its states and its call-to-action buttons. The
// numbers are fixed: the layout stores them and the buttons are indexed by them.
#pragma once

enum class SceneState { AR = 0, Share = 1 };

// Each value is the button's index in cloudTrackableEventHandler::callToActionButtons.
enum class CTAType { Share = 0, Call = 1, WebLink = 2, Coupon = 3 };
