/*
 * Ties a component's enabled flag, tasks and log text to its owner and to the current engine. The
 * flag can change at any time, but hooks follow only when the owner is active in a live scene.
 */
#include "platform/runtime/component.h"

#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"

namespace platform {

Component::~Component() { markDead(); }

Transform& Component::transform() const { return owner_->transform(); }

void Component::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Outside a live scene only the flag changes; activateTree reads it later.
  if (!owner_ || !owner_->scene() || !owner_->scene()->live() || !Engine::exists()) return;
  if (!owner_->activeInHierarchy()) return;
  if (enabled) {
    // Does nothing when awake has already run, so onEnable cannot come before awake.
    Engine::current().awakeComponent(*this);
    Engine::current().enableComponent(*this);
  } else {
    Engine::current().disableComponent(*this);
  }
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && owner_ && owner_->activeInHierarchy() && !pendingDestroy_;
}

const std::string& Component::typeName() const { return typeInfo().name; }

std::string Component::describe() const {
  return typeName() + " on " + (owner_ ? owner_->path() : std::string("(no object)"));
}

TaskHandle Component::startTask(Task task) {
  if (!Engine::exists()) throw MissingObject("startTask: no engine");
  return Engine::current().startTask(*this, std::move(task));
}

}  // namespace platform
