// Scenes by name: asynchronous loading from layout data, single-scene replacement, templates.
//
//   SceneLoad load = engine.scenes().loadSceneAsync("MainMenu");
//   if (!load) { /* unknown name: refused with a log line, the current scene stays */ }
//   while (!load.isDone()) { log(load.progress()); co_await wait::nextFrame(); }
//
// A scene name is known when `<layoutDir>/<name>.json` exists or a builder was registered for it.
// The new scene is built in the platform poll of the next frame and replaces the current one at
// the end of that frame; the handle is done from then on.
#pragma once

#include "platform/json/json.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Scene;
class GameObject;
class Component;

struct SceneLoadState {
  std::string name;
  float progress = 0;
  bool done = false;
  bool failed = false;
  std::unique_ptr<Scene> built;
};

class SceneLoad {
 public:
  SceneLoad() = default;
  explicit SceneLoad(std::shared_ptr<SceneLoadState> s) : state_(std::move(s)) {}
  explicit operator bool() const { return static_cast<bool>(state_); }
  bool isDone() const { return !state_ || state_->done; }
  float progress() const { return state_ ? state_->progress : 0.0f; }
  bool failed() const { return !state_ || state_->failed; }
  const std::string& name() const;

 private:
  std::shared_ptr<SceneLoadState> state_;
};

// A layout setting given from outside (the runner's --set): [OBJECT/PATH:]Component.field=VALUE.
struct FieldOverride {
  std::string objectPath;  // empty: every component of that type
  std::string component;
  std::string field;
  Json value;
  // How many components it was applied to so far, in every scene and template loaded: 0 after a
  // run names an override that matched nothing.
  mutable std::size_t applied = 0;
  // Parses the option text; VALUE is JSON when it parses as JSON, else a text.
  static std::optional<FieldOverride> parse(const std::string& text, std::string* error = nullptr);
};

class SceneManager {
 public:
  SceneManager();
  ~SceneManager();

  void setLayoutDir(std::string dir);
  const std::string& layoutDir() const { return layoutDir_; }
  // A scene made in code (tests); wins over a layout file of the same name.
  void registerBuilder(const std::string& name, std::function<void(Scene&)> build);
  bool knows(const std::string& name) const;

  SceneLoad loadSceneAsync(const std::string& name);
  // The active scene's name (empty before the first load).
  std::string activeSceneName() const;

  void addOverride(FieldOverride o) { overrides_.push_back(std::move(o)); }
  const std::vector<FieldOverride>& overrides() const { return overrides_; }

  // A template root by name from `<layoutDir>/templates/<name>.json`, loaded once and kept.
  // nullptr (with a log line) when absent or broken.
  GameObject* findTemplate(const std::string& name);
  // Templates made in code (tests) or from content bundles.
  Scene& templateScene();

  // Engine steps 3 and 10.
  void poll();
  void finishLoads();

 private:
  void build(SceneLoadState& state);
  std::string layoutDir_ = "scenes";
  std::map<std::string, std::function<void(Scene&)>> builders_;
  std::vector<std::shared_ptr<SceneLoadState>> pending_;
  std::vector<FieldOverride> overrides_;
  std::unique_ptr<Scene> templates_;
  std::map<std::string, GameObject*> templateByName_;
};

}  // namespace platform
