/*
 * Runs the scan overlay's toggles and call-to-action buttons. awake() publishes the instance and
 * registers the overlay, and start() binds the controls. setCallToActionButton() picks the buttons
 * a record has content for and leaves their staggered appearance to the delayActive() task. A
 * press on link or coupon reads the content manager's current record, not the one the buttons were
 * chosen from. Sharing passes through a file, and a failed encoding or write ends it before the
 * share sheet opens.
 */
#include "scan/ScanUIManager.h"

#include "content/urls.h"
#include "platform/text/numbers.h"

#include "platform/ar/camera_device.h"
#include "platform/files/files.h"
#include "platform/media/audio_source.h"
#include "platform/prefs/prefs.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/system/system.h"
#include "shell/QIROUtility.h"
#include "platform/ui/widgets.h"
#include "scan/CloudContentManager.h"
#include "shell/RenderTextureCapture.h"

#include <utility>

namespace QIRO {

platform::Ref<ScanUIManager> ScanUIManager::Instance;

void ScanUIManager::describe(platform::TypeBuilder<ScanUIManager>& t) {
  t.field("mSoundToggle", &ScanUIManager::mSoundToggle);
  t.field("mFlashToggle", &ScanUIManager::mFlashToggle);
  t.field("mCallToActionGO", &ScanUIManager::mCallToActionGO);
  t.field("mButtonShare", &ScanUIManager::mButtonShare);
  t.field("mButtonLink", &ScanUIManager::mButtonLink);
  t.field("mButtonCouponLink", &ScanUIManager::mButtonCouponLink);
  t.field("mButtonPhone", &ScanUIManager::mButtonPhone);
  t.field("mCamera", &ScanUIManager::mCamera);
  t.action("hideCallToActionButtons", &ScanUIManager::hideCallToActionButtons);
  t.action("toggleSound", &ScanUIManager::toggleSound);
  t.action("toggleTorch", &ScanUIManager::toggleTorch);
  t.action("onOpenURL", &ScanUIManager::onOpenURL);
  t.action("shareScreenshot", &ScanUIManager::shareScreenshot);
}

std::string ScanUIManager::sharePath() { return platform::files::cachePath() + "/t.png"; }

void ScanUIManager::awake() {
  Instance = this;
  registerOverlay();
}

void ScanUIManager::start() {
  // Shown as stored, without the handlers: nothing is written and nothing muted for it.
  mSoundToggle->setIsOnWithoutNotify(QIROUtility::soundOn());
  mSoundToggle->onValueChanged.addListener(*this, [this](bool on) { toggleSound(on); });
  mFlashToggle->onValueChanged.addListener(*this, [this](bool on) { toggleTorch(on); });
  if (!platform::ar::cameraDevice().hasTorch()) showNoTorch();
  mButtonLink->onClick.addListener(*this, [this] { onOpenURL("weblink"); });
  mButtonCouponLink->onClick.addListener(*this, [this] { onOpenURL("couponLink"); });
  mButtonShare->onClick.addListener(*this, [this] { shareScreenshot(); });
}

// Stores the choice first, then applies it to the audio sources that exist now; soundOn() supplies
// the toggle's state at the next start.
void ScanUIManager::toggleSound(bool toggle) {
  platform::prefs::setInt("sound", toggle ? 1 : 0);
  // Collected during the walk and muted after it, so setMute() never runs while the scene is being
  // iterated.
  std::vector<platform::Ref<platform::AudioSource>> sources;
  platform::Engine::current().scene().forEach([&](platform::GameObject& g) {
    // Sources on inactive objects are passed over and keep their present mute state.
    if (!g.activeInHierarchy()) return;
    for (auto& c : g.components())
      if (auto* a = dynamic_cast<platform::AudioSource*>(c.get())) sources.emplace_back(a);
  });
  for (auto& a : sources)
    if (a) a->setMute(!toggle);
}

void ScanUIManager::toggleTorch(bool toggle) { platform::ar::cameraDevice().setTorch(toggle); }

void ScanUIManager::showNoTorch() {
  // A control that could never light anything must not look as if it did.
  mFlashToggle->setIsOnWithoutNotify(false);
  mFlashToggle->interactable = false;
  platform::GameObject& toggle = mFlashToggle->gameObject();
  // Alphas are scaled, not set, so the layout's own transparency counts: an alpha of 1 becomes 0.4
  // here and 0.5 on a label. A second call would dim them further.
  if (auto* image = toggle.getComponent<platform::ui::Image>()) image->color.a *= 0.4f;
  // Only direct children are searched for a label.
  for (const auto& child : toggle.children()) {
    auto* label = child->getComponent<platform::ui::Text>();
    if (!label) continue;
    label->setText("No torch");
    label->color.a *= 0.5f;
  }
  platform::trace::emit(platform::trace::kind::torch, "none");
  platform::log::info("this camera has no torch; the torch toggle is disabled");
}

// A missing record or a refused link is only logged, but a key that is absent or holds no text
// makes link() throw MetadataError.
void ScanUIManager::onOpenURL(std::string metaName) {
  const std::optional<Metadata>& record = CloudContentManager::Instance->MetaData();
  if (!record) {
    platform::log::info("no current record: the " + metaName + " button opens nothing");
    return;
  }
  // Handed over as the record has it; the rule looks at it without the spaces around it.
  const std::string url = record->link(metaName);
  if (!content::isOpenableUrl(platform::text::trimSpace(url))) {
    platform::log::warning("the " + metaName + " link is not opened: only http, https, tel and mailto links are (" +
                           content::urlForLog(url) + ")");
    return;
  }
  platform::system::openURL(url);
}

void ScanUIManager::shareScreenshot() {
  std::vector<std::uint8_t> png;
  {
    std::shared_ptr<platform::render::Texture2D> shot = RenderTextureCapture::RTImage(*mCamera);
    if (auto encoded = shot->encodeToPng()) png = std::move(*encoded.value);
  }
  if (png.empty()) {
    platform::log::error("the screenshot could not be encoded; nothing is shared");
    return;
  }
  std::string path = sharePath();
  // A failed write would hand the share sheet an old picture or none.
  if (!platform::files::writeAllBytes(path, png)) {
    platform::log::error("the screenshot could not be written to " + path + "; nothing is shared");
    return;
  }
  platform::system::share(path);
}

void ScanUIManager::setCallToActionButton(const Metadata& metadata) {
  mCallToActionGO->setActive(true);
  // An absent link is no link: its button stays hidden.
  auto link = [&](std::string_view key) { return metadata.contains(key) ? metadata.trimmedText(key) : std::string(); };
  // The three links are read before any button changes, so a value that throws, such as null,
  // leaves the buttons and mCTAButtons as they were.
  std::string weblink = link("weblink");
  std::string coupon = link("couponLink");
  std::string tel = link("tel");
  // The constant text keeps the share button always on offer.
  std::pair<platform::Ref<platform::ui::Button>, std::string> pairs[] = {
      {mButtonShare, "1"}, {mButtonLink, weblink}, {mButtonCouponLink, coupon}, {mButtonPhone, tel}};
  // Rebuilt for each record in the order of `pairs`. With a weblink and a tel but no coupon it
  // holds share, link and phone, which appear at about 0.5, 0.6 and 0.7 seconds without a gap for
  // the coupon.
  mCTAButtons = {};
  for (auto& [button, text] : pairs) {
    platform::GameObject& object = button->gameObject();
    // Hides the chosen buttons too, so that none is left showing from an earlier record before the
    // task reveals it.
    object.setActive(false);
    if (!text.empty()) mCTAButtons.emplace_back(&object);
  }
  startTask(delayActive(mCTAButtons, 0.1, 0.5));
}

// Takes the list by value because the coroutine outlives the call: a reference to mCTAButtons
// would change under the loop when the next record rebuilds it.
platform::Task ScanUIManager::delayActive(std::vector<platform::Ref<platform::GameObject>> targets, double interval,
                                          double delay) {
  co_await platform::wait::seconds(delay);
  for (auto& target : targets) {
    target->setActive(true);
    co_await platform::wait::seconds(interval);
  }
}

// Switches off only the container; the buttons keep their own active flags, which the next
// setCallToActionButton() clears.
void ScanUIManager::hideCallToActionButtons() { mCallToActionGO->setActive(false); }

}  // namespace QIRO
