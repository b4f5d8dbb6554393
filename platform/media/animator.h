// Plays the clips of an animation controller on its object's tree, one state at a time.
//
//   auto* animator = obj.addComponent<platform::Animator>();
//   animator->runtimeAnimatorController = controller;   // from a content bundle
//   // at start the controller's default state plays
//   animator->setTrigger("tap");                        // the clip the controller maps to "tap"
//   animator->setInteger("animationID", 1);             // a state chosen by an integer parameter
//   animator->play("Spin");                             // a clip by name, from its start
//
// Time is the app clock: a state that began at time T stands at (now - T) seconds, wrapped by the
// clip's play mode (animation_clip.h). The pose is sampled in every update while a clip plays.
// Triggers and integer parameters take effect in the next update; a trigger the controller does
// not map stays set until resetTrigger(). Copies (instantiate) share the controller, as content
// bundles share theirs between the copies of one load.
#pragma once

#include "platform/media/animation_clip.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <map>
#include <memory>
#include <set>
#include <string>

namespace platform {

class Animator : public Component {
  QIRO_COMPONENT(Animator)
 public:
  static void describe(TypeBuilder<Animator>& t);

  std::shared_ptr<AnimatorController> runtimeAnimatorController;  // "controller"

  // Starts a clip of the controller from its beginning; false (logged) when there is no such clip.
  bool play(const std::string& state);
  // Idle: no clip plays; the pose stays as it is.
  void stop();
  void setTrigger(const std::string& name);
  void resetTrigger(const std::string& name);
  bool getTrigger(const std::string& name) const { return triggers_.count(name) != 0; }
  void setInteger(const std::string& name, int value);
  int getInteger(const std::string& name) const;

  // The clip now playing or holding (empty when idle), and the seconds since it began.
  const std::string& currentState() const { return state_; }
  double stateTime() const;
  // A clip is running (a clip played once has not reached its end).
  bool isPlaying() const { return clip_ && !finished_; }

  void start() override;
  void update() override;

 private:
  void begin(std::shared_ptr<AnimationClip> clip);
  void applyParameters();
  void sampleNow();

  std::shared_ptr<AnimationClip> clip_;
  std::string state_;
  double startedAt_ = 0;
  bool finished_ = false;
  std::set<std::string> triggers_;
  std::map<std::string, int> integers_;
  bool parametersChanged_ = false;
};

// The field kind of a controller reference: copied by sharing; in layout data only null (controllers
// come from content bundles).
template <>
struct FieldTraits<std::shared_ptr<AnimatorController>> {
  static const char* kind() { return "animator controller"; }
  static void load(const Json& j, std::shared_ptr<AnimatorController>& out, LoadContext&);
  static Json save(const std::shared_ptr<AnimatorController>& c);
  static void copy(const std::shared_ptr<AnimatorController>& from, std::shared_ptr<AnimatorController>& to,
                   const CopyContext&) { to = from; }
};

// Registers Animator.
void registerAnimatorTypes();

}  // namespace platform
