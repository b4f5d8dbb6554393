/*
 * Keeps one program-wide list of purge hooks that the functions below add to and run.
 */
#include "platform/ui/resources.h"

#include <utility>

namespace platform {
namespace {

CallbackList<>& hooks() {
  // Built on first use, so hooks can be added during static initialisation.
  static CallbackList<> h;
  return h;
}

}  // namespace

PurgeHook addPurgeHook(std::function<void()> hook) { return hooks().add(std::move(hook)); }

void addPurgeHook(const Object& owner, std::function<void()> hook) { hooks().add(owner, std::move(hook)); }

int releaseUnreferencedResources() { return hooks().invoke("releasing unreferenced resources"); }

}  // namespace platform
