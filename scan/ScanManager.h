// The scan screen's manager: it only makes itself reachable as the screen's single instance.
//
// Layout data: {"type": "ScanManager"}. `Instance` is the last one created; nothing checks for
// duplicates.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

namespace QIRO {

class ScanManager : public platform::Component {
  QIRO_COMPONENT(ScanManager)
 public:
  static void describe(platform::TypeBuilder<ScanManager>& t);

  static platform::Ref<ScanManager> Instance;

  void awake() override;
};

}  // namespace QIRO
