// The automation script and the scene dump of the runner.
//
// A script is a text file of timed events, one per line: "TIME EVENT ARGS" ("#" starts a comment).
//   0.5 tap Canvas/RetryPanel/RetryButton
//   1.0 touch began 360 640
//   1.5 drag Canvas/ScrollView 0 -300 0.5
//   2.0 key back
//   3.0 push-token fcm abc123
//   4.0 network carrier
//   4.5 target-result poster c0ffee record.json
//   4.6 target found poster
//   5.0 dump out/scene.json
//   9.0 quit
// An event runs in the input step of the first frame whose time is at least TIME. The events the
// runner knows are the rows of scriptEvents() below.
#pragma once

#include "platform/json/json.h"

#include <glm/glm.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Engine;
class GameObject;
}  // namespace platform

namespace qiro {

class App;

struct ScriptEvent {
  double time = 0;
  std::string name;               // "tap", "touch", ...
  std::vector<std::string> args;  // the words after the name
  int line = 0;
};

// Parses a script; throws std::runtime_error naming the line for malformed or unknown events.
std::vector<ScriptEvent> parseScript(const std::string& text, const std::vector<std::string>& knownEvents);

// Runs the events of a script on an engine, each at its time.
class ScriptPlayer {
 public:
  using Handler = std::function<void(const ScriptEvent&)>;
  ScriptPlayer();
  // The events this player can run, with their handlers; argCount >= 0 is the exact number of
  // words an event takes, checked when a script is parsed.
  void on(const std::string& name, Handler handler, int argCount = -1);
  // Parses a script for the events registered here; throws std::runtime_error naming the line
  // for unknown events and wrong argument counts.
  std::vector<ScriptEvent> parse(const std::string& text) const;
  std::vector<std::string> eventNames() const;
  void load(std::vector<ScriptEvent> events);
  // Runs what is due at the engine's time (call in the input step, before the input is applied).
  // An event with the wrong number of words (one made in code, not parsed) is an error line.
  void step(double now);
  bool finished() const { return next_ >= events_.size(); }

 private:
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> argCounts_;
  std::vector<ScriptEvent> events_;
  std::size_t next_ = 0;
};

// One event of the runner's script vocabulary: its name, the exact number of words it takes (-1:
// its handler checks them), and what it does to the app. A handler throws std::runtime_error for a
// bad argument; the player turns that into one error line naming the script line.
struct ScriptEventKind {
  std::string_view name;
  int argCount;
  void (*run)(App& app, const ScriptEvent& event);
};

// The runner's script vocabulary, in the README's order. A new event is one row in it (and one in
// the README's table; a test holds the two together).
const std::vector<ScriptEventKind>& scriptEvents();

// Gives a player every event of the vocabulary, run against `app`.
void addScriptEvents(ScriptPlayer& player, App& app);

// The active scene as JSON: objects with name, path, active flags, components and their fields.
platform::Json dumpScene();
platform::Json dumpObject(const platform::GameObject& object);

// Presses and releases the first finger on the centre of a UI object (began now, ended in the
// next frame). False when the path does not resolve in the active scene.
bool tap(const std::string& path);

// What the scripted AR camera sees: a recognition result of the cloud search (metadata absent: the
// result carries no metadata text), a target coming into or leaving view, and the application
// pausing and resuming. The AR engine delivers them in a later frame (platform/ar). False (with a
// log line) when the AR camera is not the scripted one.
bool targetResult(const std::string& name, const std::string& id, const std::optional<std::string>& metadata);
bool targetFound(const std::string& name);
bool targetLost(const std::string& name);
bool applicationPaused(bool paused);
// The recognition service's status as the script words it: {"initialised"},
// {"init-error", KIND} or {"update-error", KIND}, KIND one of platform::ar::recognitionErrorName.
// Throws std::runtime_error for other words; false (with a log line) when the AR camera is not
// the scripted one.
bool recognitionEvent(const std::vector<std::string>& words);

// A first-finger drag on a UI object: down at its centre, then moved evenly, one step per frame of
// the engine's step, to centre + delta over `seconds` of app time, and lifted there the frame
// after. Screen pixels, y up. False (with a log line) when the path does not resolve or `seconds`
// is negative or no number.
bool drag(const std::string& path, glm::vec2 delta, double seconds);

}  // namespace qiro
