// Animation clips (keyed moves of object transforms), their play modes, and the controllers that
// bundle clips with a default state, triggers and integer-parameter states.
//
//   auto clip = std::make_shared<platform::AnimationClip>();
//   clip->name = "Spin";
//   clip->curves.push_back({.path = "Cube", .property = platform::AnimationCurve::Property::rotation,
//                           .times = {0, 1}, .values = {0, 0, 0, 1,  0, 1, 0, 0}});
//   clip->length = 1;
//   clip->wrapMode = platform::AnimationWrapMode::loop;      // the play mode
//   auto at = clip->positionAt(2.25);                        // {time 0.25, finished false}
//   clip->sample(rootObject, at.time);                       // moves rootObject's "Cube" child
//
// Play modes (the numbers are the wrap codes content records use):
//   clipDefault 0   the clip's own mode (`defaultWrapMode`, as its author set it); once when that is
//                   clipDefault too
//   once 1          plays to the end, then stops and goes back to its first frame
//   loop 2          starts over at the end
//   pingPong 4      plays forwards, then backwards, and so on
//   clampForever 8  plays once and holds the last frame
// Any other number plays like clipDefault.
//
// Curves name their object by a path of names below the animated root ("" is the root itself,
// "Cube/Lid" a grandchild), so a copied tree animates its own objects. Values are 3 per key for
// position and scale, 4 for rotation (x, y, z, w); between keys they are interpolated linearly
// (rotations along the shorter arc) or held (step). Before the first key the first value holds,
// after the last key the last one.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class GameObject;

enum class AnimationWrapMode : int { clipDefault = 0, once = 1, loop = 2, pingPong = 4, clampForever = 8 };

// "default", "once", "loop", "pingPong", "clampForever"; "code N" for any other number.
std::string toString(AnimationWrapMode mode);

struct AnimationCurve {
  enum class Property { position, rotation, scale };
  enum class Interpolation { linear, step };

  std::string path;
  Property property = Property::position;
  Interpolation interpolation = Interpolation::linear;
  std::vector<float> times;   // seconds, increasing
  std::vector<float> values;  // 3 or 4 per key, see above

  // Width of one key's value: 4 for rotation, else 3.
  int width() const { return property == Property::rotation ? 4 : 3; }
  // The value at time t; position and scale in xyz (w = 0), rotation as x, y, z, w. A curve whose
  // lists do not match (fewer values than keys need) gives nothing usable: valid() is false.
  glm::vec4 evaluate(float t) const;
  bool valid() const;
};

class AnimationClip {
 public:
  std::string name;
  std::vector<AnimationCurve> curves;
  float length = 0;  // seconds
  // The play mode; content placement overwrites it with a record's code.
  AnimationWrapMode wrapMode = AnimationWrapMode::clipDefault;
  // The mode the clip's author gave it, used while wrapMode is clipDefault.
  AnimationWrapMode defaultWrapMode = AnimationWrapMode::clipDefault;

  // The mode that playing actually follows (never clipDefault).
  AnimationWrapMode effectiveWrapMode() const;

  struct Position {
    float time = 0;         // where to sample
    bool finished = false;  // a clip played once has reached its end
  };
  // Where the clip stands after `elapsed` seconds of playing.
  Position positionAt(double elapsed) const;

  // Sets the animated transforms below `root` to their values at `time`. Curves whose object does
  // not exist are skipped.
  void sample(GameObject& root, float time) const;
};

// A set of clips for one animated object: the state played first, the triggers that start a
// clip, and states chosen by integer parameters.
struct AnimatorController {
  std::string name;
  std::vector<std::shared_ptr<AnimationClip>> animationClips;
  std::string defaultState;                     // clip played at start; empty: the first clip
  std::map<std::string, std::string> triggers;  // trigger name -> clip name
  // When `parameter` is set to `value`, the animator goes to `state` (a clip name; empty: idle,
  // no clip playing). Checked in list order; the first match wins.
  struct IntegerState {
    std::string parameter;
    int value = 0;
    std::string state;
  };
  std::vector<IntegerState> integerStates;

  std::shared_ptr<AnimationClip> findClip(const std::string& clipName) const;
  // The clip the default state names (the first clip when it is empty); null when there is none.
  std::shared_ptr<AnimationClip> defaultClip() const;
};

}  // namespace platform
