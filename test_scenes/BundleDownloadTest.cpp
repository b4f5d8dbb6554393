/*
 * Tries out the path from a bundle download to live objects. The fetcher's task reports to
 * onBundle() through a callback, and onBundle() copies each game object template under this
 * component's transform and then inspects the copy.
 */
#include "test_scenes/BundleDownloadTest.h"
#include "shell/QIROUtility.h"

#include "platform/bundles/loaded_bundle.h"
#include "platform/media/animator.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "scan/BundleFetcher.h"

void BundleDownloadTest::describe(platform::TypeBuilder<BundleDownloadTest>& t) {
  t.field("bundleUrl", &BundleDownloadTest::bundleUrl);
}

void BundleDownloadTest::start() {
  startTask(QIRO::BundleFetcher::download(
      QIROUtility::ServerUrl(bundleUrl), 1, [this](std::shared_ptr<platform::bundles::LoadedBundle> bundle) { onBundle(bundle); }));
}

void BundleDownloadTest::onBundle(const std::shared_ptr<platform::bundles::LoadedBundle>& bundle) {
  if (!bundle) return;
  for (const platform::bundles::BundleObject& o : bundle->loadAllObjects()) {
    if (o.kind != platform::bundles::BundleObject::Kind::gameObject || !o.gameObject) continue;
    platform::GameObject& copy = platform::instantiate(*o.gameObject, &transform());
    for (const auto& c : copy.components()) platform::log::info("Component : " + c->describe());

    auto* animator = copy.getComponent<platform::Animator>();
    if (!animator || !animator->runtimeAnimatorController) {
      platform::log::info("No animator controller on " + copy.path());
      continue;
    }
    const auto& controller = *animator->runtimeAnimatorController;
    platform::log::info("Controller : " + controller.name);
    for (const auto& clip : controller.animationClips) {
      if (!clip) continue;
      platform::log::info("Clip : " + clip->name);
      // Written through the controller's pointer, so whatever else shares this clip object sees
      // the change too.
      clip->wrapMode = platform::AnimationWrapMode::once;
    }
  }
  // Comes after the loop because the templates are copied from the bundle's objects. The skips
  // above use continue, so an object without an animator does not prevent the unloading.
  bundle->unload();
}
