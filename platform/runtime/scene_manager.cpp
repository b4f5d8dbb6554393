/*
 * Turns scene and template names into object trees, from registered builders or layout files. A
 * load request only queues a shared state; poll() builds the scene, and finishLoads() later hands
 * it to the engine, so the old scene stays in place until then. The caller's handle shares that
 * state and sees progress, success or failure even after the queue has dropped it. Templates skip
 * the queue: they are loaded on first request into one detached scene that this class owns.
 */
#include "platform/runtime/scene_manager.h"

#include "platform/runtime/engine.h"
#include "platform/runtime/layout_loader.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"

#include <filesystem>

namespace platform {

namespace fs = std::filesystem;

const std::string& SceneLoad::name() const {
  // Static, because the function returns a reference that must outlive the call even for a handle
  // without a state.
  static const std::string empty;
  return state_ ? state_->name : empty;
}

std::optional<FieldOverride> FieldOverride::parse(const std::string& text, std::string* error) {
  auto eq = text.find('=');
  if (eq == std::string::npos) {
    if (error) *error = "expected [OBJECT/PATH:]Component.field=VALUE";
    return std::nullopt;
  }
  std::string lhs = text.substr(0, eq), rhs = text.substr(eq + 1);
  FieldOverride o;
  // Only the part before the first '=' is searched, so colons in the value do no harm:
  // "A/B:Label.text=x:y" gives path "A/B" and value "x:y".
  auto colon = lhs.rfind(':');
  if (colon != std::string::npos) {
    o.objectPath = lhs.substr(0, colon);
    lhs = lhs.substr(colon + 1);
  }
  auto dot = lhs.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == lhs.size()) {
    if (error) *error = "expected Component.field before '='";
    return std::nullopt;
  }
  o.component = lhs.substr(0, dot);
  o.field = lhs.substr(dot + 1);
  if (auto parsed = Json::parse(rhs)) o.value = *parsed;
  else o.value = Json(rhs);
  return o;
}

SceneManager::SceneManager() : templates_(std::make_unique<Scene>("templates", true)) {}
SceneManager::~SceneManager() = default;

void SceneManager::setLayoutDir(std::string dir) { layoutDir_ = std::move(dir); }

void SceneManager::registerBuilder(const std::string& name, std::function<void(Scene&)> build) {
  builders_[name] = std::move(build);
}

bool SceneManager::knows(const std::string& name) const {
  if (builders_.count(name)) return true;
  // The name becomes a file name below the layout directory, so separators and dot names are
  // refused. Builder names were matched above and need not obey this.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == ".." || name.find('\0') != std::string::npos)
    return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(layoutDir_) / (name + ".json"), ec);
}

SceneLoad SceneManager::loadSceneAsync(const std::string& name) {
  if (!knows(name)) {
    log::error("Scene '" + name + "' couldn't be loaded: it is not in the build");
    return SceneLoad();
  }
  auto state = std::make_shared<SceneLoadState>();
  state->name = name;
  pending_.push_back(state);
  return SceneLoad(state);
}

std::string SceneManager::activeSceneName() const {
  return Engine::exists() ? Engine::current().scene().name() : std::string();
}

void SceneManager::build(SceneLoadState& state) {
  auto scene = std::make_unique<Scene>(state.name);
  try {
    auto it = builders_.find(state.name);
    if (it != builders_.end()) {
      it->second(*scene);
    } else {
      std::string file = (fs::path(layoutDir_) / (state.name + ".json")).string();
      Json doc = readLayoutFile(file);
      LayoutOptions options;
      options.fileName = file;
      options.overrides = &overrides_;
      options.templates = this;
      loadSceneLayout(doc, *scene, options);
    }
  } catch (const std::exception& e) {
    // The partly built scene is destroyed on the way here. Setting both flags lets poll() drop the
    // entry, while the caller's handle reads done and failed.
    log::error("Scene '" + state.name + "' couldn't be loaded: " + e.what());
    state.failed = true;
    state.done = true;
    return;
  }
  state.built = std::move(scene);
  state.progress = 0.9f;
}

void SceneManager::poll() {
  for (auto& s : pending_) {
    if (!s->built && !s->done) build(*s);
  }
  std::erase_if(pending_, [](auto& s) { return s->done; });
}

void SceneManager::finishLoads() {
  // The queue is emptied first, so a load requested while a scene is being replaced lands in the
  // fresh list and is not touched by this loop.
  auto ready = std::move(pending_);
  pending_.clear();
  for (auto& s : ready) {
    if (!s->built) {
      // Requested after this frame's poll(), so not built yet: it goes back to wait for the next
      // one.
      if (!s->done) pending_.push_back(s);
      continue;
    }
    // With several scenes ready, each replaces the one before, and the last requested stays.
    Engine::current().replaceScene(std::move(s->built));
    s->progress = 1.0f;
    s->done = true;
  }
}

Scene& SceneManager::templateScene() { return *templates_; }

GameObject* SceneManager::findTemplate(const std::string& name) {
  auto it = templateByName_.find(name);
  if (it != templateByName_.end() && it->second) return it->second;
  for (auto& r : templates_->roots()) {
    if (r->name() == name) return templateByName_[name] = r.get();
  }
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
  std::string file = (fs::path(layoutDir_) / "templates" / (name + ".json")).string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return nullptr;
  try {
    Json doc = readLayoutFile(file);
    LayoutOptions options;
    options.fileName = file;
    options.overrides = &overrides_;
    options.templates = this;
    GameObject& root = loadTemplateLayout(doc, *templates_, options);
    // The file name decides, whatever name the layout gave its root, so the search through the
    // roots above finds it too.
    root.setName(name);
    return templateByName_[name] = &root;
  } catch (const std::exception& e) {
    log::error("template '" + name + "': " + e.what());
    return nullptr;
  }
}

}  // namespace platform
