#include "platform/ui/resources.h"

#include "platform/runtime/engine.h"

#include <utility>
#include <vector>

namespace platform {
namespace {

struct Entry {
  std::uint64_t id;
  std::function<void()> hook;
};

struct Hooks {
  std::vector<Entry> entries;
  std::uint64_t next = 1;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

void removeHook(std::uint64_t id) {
  std::erase_if(hooks().entries, [id](const Entry& e) { return e.id == id; });
}

}  // namespace

PurgeHook& PurgeHook::operator=(PurgeHook&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void PurgeHook::reset() {
  if (id_) removeHook(id_);
  id_ = 0;
}

PurgeHook addPurgeHook(std::function<void()> hook) {
  Hooks& h = hooks();
  std::uint64_t id = h.next++;
  h.entries.push_back({id, std::move(hook)});
  return PurgeHook(id);
}

int releaseUnreferencedResources() {
  // Walk the ids as they were: a hook added meanwhile waits for the next release, a hook removed
  // meanwhile (its owner may be gone) is skipped.
  std::vector<std::uint64_t> ids;
  for (auto& e : hooks().entries) ids.push_back(e.id);
  int ran = 0;
  for (std::uint64_t id : ids) {
    std::function<void()> hook;
    for (auto& e : hooks().entries)
      if (e.id == id) hook = e.hook;
    if (!hook) continue;
    Engine::guard("releasing unreferenced resources", hook);
    ++ran;
  }
  return ran;
}

}  // namespace platform
