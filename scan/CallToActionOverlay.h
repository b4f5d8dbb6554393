// The scan overlay as the content manager sees it: after each content step the manager hands it
// the current metadata record, and the overlay reveals the call-to-action buttons for it.
//
//   class ScanUIManager : public QIRO::CallToActionOverlay {
//     QIRO_COMPONENT(ScanUIManager)
//    public:
//     void setCallToActionButton(const QIRO::Metadata& metadata) override;
//     void awake() override { Instance = this; registerOverlay(); }
//   };
//
// The overlay of the current scan screen is the one registered last; a destroyed overlay leaves
// none (CloudContentManager then logs that the buttons cannot be shown).
#pragma once

#include "scan/Metadata.h"

#include "platform/runtime/component.h"
#include "platform/runtime/object.h"

namespace QIRO {

class CallToActionOverlay : public platform::Component {
 public:
  static platform::Ref<CallToActionOverlay> current() { return current_; }
  virtual void setCallToActionButton(const Metadata& metadata) = 0;

 protected:
  void registerOverlay() { current_ = this; }

 private:
  static platform::Ref<CallToActionOverlay> current_;
};

}  // namespace QIRO
