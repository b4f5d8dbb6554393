// The centre of the scan screen: remembers recognition results, and when a target is tracked
// downloads the content its metadata record names (image, video or content bundle), places it
// under its own object (the content holder), runs the follow-up actions, and removes the content
// when the target is lost.
//
//   auto* m = QIRO::CloudContentManager::Instance.get();
//   m->handleTargetFinderResult({"poster", "c0ffee", metadataText});  // first result per name wins
//   m->onTrackerFound("poster");   // parses the record, starts the content step
//   m->onTrackerLost();            // destroys the content, hides the download dialog
//
// The content step (executeMetaImp): "bundleAndroid" names the content; its extension picks the
// kind (".jpg"/".png" image, ".mp4"/".3g2" video, anything else a content bundle, compared
// exactly). Each kind is one row of kContentKinds: its extensions, the record key of its URL, the
// template its content is copied from (none: a bundle brings its own) and its download task, so a
// new kind is one row and a template. The download task runs to its end, then the follow-up actions: the trimmed
// "popupLink" opens 3 s later, and the record goes to the scan overlay (CallToActionOverlay) for
// its call-to-action buttons. An uncached bundle asks first through the download dialog when it
// is larger than mSizeLimitMbs megabytes (of 1,000,000 bytes, "fileSize") on carrier data, or
// always with mForcePromptDownloadDialog; accepting runs the content step again without asking.
// The question names the size ("This content is 25.3 MB ...") and says "mobile data" only on
// carrier data; while a bundle downloads, the indicator shows the share received in per cent
// once the size is known (the server's length, else "fileSize"), content/consent.h. A picture
// shows its per cent from the server's length; without one it stays "Downloading ...".
//
// Placement (executeMetaForGO), in this order, each step reading its keys as it goes: local
// position ("transx", "transy", "transz"), rotation ("rotx", "roty", "rotz" in degrees: z first,
// then x, then y, about the holder's axes), uniform scale ("scale"), the play mode of every clip
// of the object's own animator ("animation"), then mute (preference "sound" 0; absent is on,
// QIROUtility::soundOn) or unmute every audio source of the object, inactive ones included. An
// absent key takes its default without a word (position and rotation 0, scale 1, play mode 0; a
// video's "transparentVideo" 0), so a record may name its content alone. A key that is there but
// does not convert (null included, except for the play mode) ends the step there
// (MetadataError); what was done stays, and the object stays in the content list until the
// target is lost.
//
// The shared rules come from content/: the video looks (video_look.h), the consent question
// (consent.h, with the limit in 64 bits) and spawning with its trace lines (spawn.h).
//
// Content whose download ends while no target is tracked is created hidden (its renderers,
// colliders and canvases off): the target's found event shows it, and the content step of that
// found replaces it.
//
// Trace: "spawn PATH pos X,Y,Z rot X,Y,Z scale X,Y,Z" once a content object is created and its
// placement has ended (rotation as the engine's local Euler angles), "destroy PATH" when the
// target is lost.
#pragma once

#include "scan/Metadata.h"

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/widgets.h"
#include "shell/QIROUtility.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bundles {
struct BundleObject;
}

namespace QIRO {

// What the recognition service returns for one recognised target.
struct CloudSearchResult {
  std::string targetName;
  std::string uniqueTargetId;
  std::optional<std::string> metaData;  // absent when the target carries none
};

class CloudContentManager;

// One kind of content the scan screen shows.
struct ContentKindRow {
  QIROUtility::ContentType kind;
  std::vector<std::string_view> extensions;  // exact; empty: every extension no other row names
  std::string_view recordKey;                // the record's key with the content URL
  platform::Ref<platform::GameObject> CloudContentManager::*contentTemplate;  // null: none needed
  platform::Task (*download)(CloudContentManager& manager, std::string url, bool force);
};

class CloudContentManager : public platform::Component {
  QIRO_COMPONENT(CloudContentManager)
 public:
  static void describe(platform::TypeBuilder<CloudContentManager>& t);
  static platform::Ref<CloudContentManager> Instance;

  std::vector<platform::Ref<platform::GameObject>> mContentObjects;
  std::string targetName;
  std::string metaData;
  std::string targetId;
  std::map<std::string, CloudSearchResult> mSearchResultHistory;
  std::optional<Metadata> mMetadata = Metadata{};
  platform::Ref<platform::GameObject> mDownloadingGO;
  platform::Ref<platform::GameObject> mVideoPlayBackTemplate;
  platform::Ref<platform::GameObject> mImageARTemplate;
  platform::Ref<platform::GameObject> mDownloadDialogBox;
  // The download question's message and the indicator's label; either may be left out, and the
  // screen then keeps the layout's text.
  platform::Ref<platform::ui::Text> mDownloadDialogMessage;
  platform::Ref<platform::ui::Text> mDownloadingLabel;
  std::int32_t mSizeLimitMbs = 10;
  bool mForcePromptDownloadDialog = false;
  std::string mVideoShaderOpaque = "video_opaque";
  std::string mVideoShaderTransparent = "video_cutoff";
  std::string mVideoShaderGreenToTransparent = "video_chromakey";
  float mCutOffPerc = 0.5f;  // -1 .. 1
  float mThreshold = 0.8f;   // 0 .. 16
  float mSlope = 0.2f;       // 0 .. 1

  // The current record: empty before the first found event, absent when the current metadata
  // text was missing or no JSON object.
  const std::optional<Metadata>& MetaData() const { return mMetadata; }

  void handleTargetFinderResult(const CloudSearchResult& targetSearchResult);
  void onTrackerFound(const std::string& name);
  void onTrackerLost();
  platform::Task executeMetaImp(bool force);
  void downloadDialogEvent(bool isYes);

  platform::Task downloadBundle(std::string url, bool force);
  void loadAsset(const platform::bundles::BundleObject& obj);
  platform::Task downloadImage(std::string imageUrl);
  platform::Task downloadVideo(std::string videoUrl);

  void executeMetaForGO(platform::GameObject& targetGO);
  void executeMeta();
  platform::Task waitAndOpenURL(std::string url, float delay);

  // The extension rule: the text from the last "." to the end when that "." follows the last "/"
  // and is not the last character; else empty. Nothing is decoded or cut at "?".
  static std::string extensionOf(std::string_view url);
  // image, video, or model (a content bundle) for everything else.
  static QIROUtility::ContentType contentKindOf(std::string_view url);
  // The rows, in the order their extensions are tried.
  static const std::vector<ContentKindRow>& contentKinds();
  static const ContentKindRow& rowFor(std::string_view url);
  // The download confirmation rule for an uncached bundle, on the current record and network.
  bool mustAskBeforeDownload() const;

  void awake() override;
  void onDestroy() override;

 private:
  const Metadata& currentRecord() const;
  platform::GameObject& templateOf(QIROUtility::ContentType kind);
  void setIndicator(bool shown);
  // Content created while no target is tracked starts hidden (renderers, colliders, canvases off).
  void hideUnlessTracked(platform::GameObject& copy);
  bool mTracked = false;  // between a found and a lost event
  std::vector<platform::Ref<platform::GameObject>> mLateContent;  // created while not tracked
  void showProgress(std::uint64_t received, std::uint64_t total);
  void askBeforeDownload();
  void downloadDialogAccept() { downloadDialogEvent(true); }
  void downloadDialogDecline() { downloadDialogEvent(false); }
};

}  // namespace QIRO
