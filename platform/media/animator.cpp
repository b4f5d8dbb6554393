/*
 * Plays one controller clip at a time on the object's tree. Trigger and integer setters only
 * record their values; update turns them into play or stop calls and then poses the tree for the
 * current app time. A clip starts through begin, which notes the start time and samples at once,
 * so the first pose does not wait for the next update.
 */
#include "platform/media/animator.h"

#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"

namespace platform {

void Animator::describe(TypeBuilder<Animator>& t) {
  t.field("controller", &Animator::runtimeAnimatorController);
  t.action("Play", &Animator::play);
  t.action("Stop", &Animator::stop);
  t.action("SetTrigger", &Animator::setTrigger);
}

bool Animator::play(const std::string& state) {
  std::shared_ptr<AnimationClip> clip =
      runtimeAnimatorController ? runtimeAnimatorController->findClip(state) : nullptr;
  // A failed call leaves the running clip untouched.
  if (!clip) {
    log::warning("animator on " + gameObject().path() + " has no clip '" + state + "'");
    return false;
  }
  begin(std::move(clip));
  return true;
}

void Animator::stop() {
  clip_.reset();
  state_.clear();
  finished_ = false;
}

void Animator::setTrigger(const std::string& name) { triggers_.insert(name); }
void Animator::resetTrigger(const std::string& name) { triggers_.erase(name); }

void Animator::setInteger(const std::string& name, int value) {
  integers_[name] = value;
  parametersChanged_ = true;
}

int Animator::getInteger(const std::string& name) const {
  auto it = integers_.find(name);
  return it == integers_.end() ? 0 : it->second;
}

double Animator::stateTime() const { return clip_ ? Time::time() - startedAt_ : 0.0; }

void Animator::begin(std::shared_ptr<AnimationClip> clip) {
  clip_ = std::move(clip);
  // applyParameters compares this name with the integer states, so it must be the clip's name.
  state_ = clip_->name;
  startedAt_ = Time::time();
  finished_ = false;
  sampleNow();
}

void Animator::start() {
  // A clip chosen before the first frame (play() right after creation) wins over the default.
  if (clip_ || !runtimeAnimatorController) return;
  if (auto clip = runtimeAnimatorController->defaultClip()) begin(std::move(clip));
}

void Animator::applyParameters() {
  const AnimatorController* c = runtimeAnimatorController.get();
  if (!c) return;
  for (auto it = triggers_.begin(); it != triggers_.end();) {
    auto mapped = c->triggers.find(*it);
    if (mapped == c->triggers.end()) {
      ++it;
      continue;
    }
    // The trigger is used up even if its clip is missing. Several mapped triggers all fire in name
    // order, so with "a" and "b" set, the clip of "b" remains.
    it = triggers_.erase(it);
    play(mapped->second);
  }
  // Without this check a matching state would override a direct play() in every update. Integers
  // come after triggers and so win within one update.
  if (!parametersChanged_) return;
  parametersChanged_ = false;
  for (const auto& s : c->integerStates) {
    // A parameter that was never set reads as 0 and can match a state with value 0.
    if (getInteger(s.parameter) != s.value) continue;
    if (s.state.empty()) stop();
    else if (s.state != state_) play(s.state);
    break;
  }
}

void Animator::sampleNow() {
  if (!clip_ || finished_) return;
  AnimationClip::Position p = clip_->positionAt(stateTime());
  clip_->sample(gameObject(), p.time);
  // Set after sampling, so the closing pose is still written once before sampling ends.
  finished_ = p.finished;
}

void Animator::update() {
  applyParameters();
  sampleNow();
}

void FieldTraits<std::shared_ptr<AnimatorController>>::load(const Json& j, std::shared_ptr<AnimatorController>& out,
                                                            LoadContext&) {
  // Throws before out is touched, so the old controller stays.
  if (!j.isNull()) throw FieldError("animator controllers come from content bundles; only null is accepted here");
  out.reset();
}

// Writes a summary only: curves, triggers and states are left out.
Json FieldTraits<std::shared_ptr<AnimatorController>>::save(const std::shared_ptr<AnimatorController>& c) {
  if (!c) return Json();
  Json o = Json::object();
  o.set("name", c->name);
  Json clips = Json::array();
  for (auto& clip : c->animationClips) {
    if (!clip) continue;
    Json cj = Json::object();
    cj.set("name", clip->name);
    cj.set("wrapMode", Json(static_cast<std::int64_t>(clip->wrapMode)));
    cj.set("length", Json(static_cast<double>(clip->length)));
    clips.push(cj);
  }
  o.set("clips", clips);
  return o;
}

void registerAnimatorTypes() { Registry::global().add<Animator>(); }

}  // namespace platform
