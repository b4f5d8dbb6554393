// The start-up screen: status line, push registration, version check, then the first screen.
//
// Every timeoutSec seconds the start trigger starts the next step (the version check when
// versionCheck is on, else the leaving step); a push token starts the registration first. The
// leaving step waits `duration` seconds and goes to "HowToUse" on the first start of the
// installation, to "ScanIt" on every later one.
#pragma once

#include "platform/net/http.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/system/system.h"

#include <optional>
#include <string>

namespace platform::ui {
class Text;
}

class splashController : public platform::Component {
  QIRO_COMPONENT(splashController)
 public:
  static void describe(platform::TypeBuilder<splashController>& t);
  splashController();

  float duration = 0;
  platform::Ref<platform::GameObject> updatePanel;
  platform::Ref<platform::GameObject> retryPanel;
  platform::Ref<platform::ui::Text> descriptionText;
  float timeoutSec = 30;
  bool versionCheck = false;
  platform::Ref<platform::ui::Text> logText;
  bool isTimeout = false;
  float currentTimeoutTimer = 0;
  std::string endPoint;
  std::string googlePLayLink = "market://details?id=com.vopa.qiro";
  std::string serverVersionNumber;
  platform::http::Request requestPOST;

  // The push token entry.
  void SendRegistrationId(std::string providerName, std::string registrationId);
  void checkEndPointVersion();
  void startSplash();
  // True when appVersion is at least minVersion; throws std::invalid_argument for a piece that is
  // no 32-bit decimal integer.
  static bool checkVersion(const std::string& appVersion, const std::string& minVersion);
  // The minimum version of a version reply's body, or nothing when the reply is unusable.
  static std::optional<std::string> readMinimumVersion(const std::string& body);
  void ShowUpdateDialog();
  void UpdateNow();
  void Retry();

  void start() override;
  void update() override;

 private:
  platform::Task registrationTask(std::string registrationId);
  platform::Task versionCheckTask();
  platform::Task leavingTask();
  void nextStep();
  void setStatus(const std::string& text);
};

// "N0": a whole number with digit grouping ("1,234").
std::string formatN0(double value);
