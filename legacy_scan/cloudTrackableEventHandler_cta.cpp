// The call-to-action row of the older scan screen and its pop-up step.
//
// ToggleCTAButton(true) shows the container and reveals the share button 0.5 s later, then each
// button whose record key ("tel", "weblink", "couponLink", trimmed) is not blank, 0.1 s apart, in
// that order; buttons with a blank key are hidden at once, the others stay as they are until
// their reveal. A record missing one of the three keys stops it after showing the container.
// ToggleCTAButton(false) hides the container and the four buttons. Reveals are not stopped by a
// later hide: a button revealed inside a hidden container shows with the next reveal.
//
// The pop-up step waits its delay and then opens the record's pop-up link through the system, as
// the newer scan screen does.
#include "legacy_scan/cloudTrackableEventHandler.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/system/system.h"

using platform::GameObject;
using platform::Ref;
using platform::Task;

namespace {
constexpr float kRevealInterval = 0.1f;
constexpr float kRevealDelay = 0.5f;
}  // namespace

void cloudTrackableEventHandler::ToggleCTAButton(bool YesOrNo) {
  callToActionContainer->setActive(YesOrNo);
  if (callToActionButtons.size() < 4)
    throw platform::MissingObject("the call-to-action row needs its four buttons (share, call, web link, coupon)");
  if (!YesOrNo) {
    for (auto& b : callToActionButtons)
      if (GameObject* g = b.lock()) g->setActive(false);
    return;
  }
  const QIRO::Metadata& r = record();
  std::vector<Ref<GameObject>> list{callToActionButtons[static_cast<int>(CTAType::Share)]};
  const std::pair<CTAType, const char*> keyed[] = {
      {CTAType::Call, "tel"}, {CTAType::WebLink, "weblink"}, {CTAType::Coupon, "couponLink"}};
  for (auto& [type, key] : keyed) {
    Ref<GameObject>& button = callToActionButtons[static_cast<int>(type)];
    if (!r.trimmedText(key).empty()) list.push_back(button);
    else button->setActive(false);
  }
  startTask(delayCTAButtonInitialization(std::move(list), kRevealInterval, kRevealDelay));
}

Task cloudTrackableEventHandler::delayCTAButtonInitialization(std::vector<Ref<GameObject>> CTAButtons, float delay,
                                                              float initialDelay) {
  co_await platform::wait::seconds(initialDelay);
  for (auto& button : CTAButtons) {
    if (GameObject* g = button.lock()) g->setActive(true);
    co_await platform::wait::seconds(delay);
  }
  co_await platform::wait::nextFrame();
}

Task cloudTrackableEventHandler::openPopUpLink(float delay, std::string url) {
  co_await platform::wait::seconds(delay);
  platform::system::openURL(url);
}
