/*
 * Enters the shell's component types, from navigation and start-up to dialogs and small visual
 * behaviours, in the one global registry; a type added to the shell needs its own add call here.
 */
#include "shell/register.h"

#include "platform/runtime/registry.h"
#include "shell/HowToUseController.h"
#include "shell/dialogs.h"
#include "shell/ui_behaviours.h"
#include "shell/QIROUtility.h"
#include "shell/navigation.h"
#include "shell/splashController.h"

namespace shell {
void registerTypes() {
  auto& r = platform::Registry::global();
  r.add<TransitionController>();
  r.add<ButtonGoToScene>();
  r.add<BackKeyButton>();
  r.add<MainMenuController>();
  r.add<splashController>();
  r.add<HowToUseController>();
  r.add<DialogBoxController>();
  r.add<DefaultErrorController>();
  r.add<AutoInvokeAnimation>();
  r.add<Rotate>();
}
}  // namespace shell
