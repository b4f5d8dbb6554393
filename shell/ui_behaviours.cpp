/*
 * Drives two small visual effects. One starts a coroutine on each enable that sets an animator
 * parameter, waits, resets it and deactivates the object; the other keeps an Euler angle and
 * writes it to the transform every frame.
 */
#include "shell/ui_behaviours.h"

#include "platform/math/euler.h"
#include "platform/media/animator.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/time.h"

void AutoInvokeAnimation::describe(platform::TypeBuilder<AutoInvokeAnimation>& t) {
  t.field("animationDuration", &AutoInvokeAnimation::animationDuration);
}

void AutoInvokeAnimation::onEnable() { startTask(play()); }

platform::Task AutoInvokeAnimation::play() {
  // Looks the animator up at each call, so no reference to it is held across the wait.
  auto animator = [this]() -> platform::Animator& {
    auto* a = gameObject().getComponent<platform::Animator>();
    if (!a) throw platform::MissingObject("'" + gameObject().path() + "' has no animator");
    return *a;
  };
  animator().setInteger("animationID", 1);
  co_await platform::wait::seconds(animationDuration);
  animator().setInteger("animationID", 0);
  gameObject().setActive(false);
}

void Rotate::describe(platform::TypeBuilder<Rotate>& t) { t.field("angle", &Rotate::angle); }

void Rotate::start() { angle = platform::math::toEuler(transform().rotation()); }

void Rotate::update() {
  // Scaled by frame time, so the speed does not depend on the frame rate: a frame of 0.02 s adds 2
  // degrees.
  angle.y += 100.0f * platform::Time::deltaTime();
  transform().setRotation(platform::math::fromEuler(angle));
}
