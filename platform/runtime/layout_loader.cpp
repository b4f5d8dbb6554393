/*
 * Builds objects from a JSON layout, either a scene's list of root objects or a single template.
 * Builder creates the objects and loads their fields as it walks the document; a field that has to
 * wait for the finished tree can queue its work with later(). Both loaders then take the same
 * steps in order: resolve the queued work, apply overrides, report required fields still unset.
 * Malformed input throws LayoutError with the file and the path of the offending value, while an
 * unset required field is only logged.
 */
#include "platform/runtime/layout_loader.h"

#include "platform/math/euler.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"

#include <fstream>
#include <sstream>

namespace platform {
namespace {

class Builder : public LoadContext {
 public:
  Builder(const LayoutOptions& o, Scene& scene) : options_(o), scene_(scene) {}

  // Kept with the path of the field being loaded, so that a failure in resolveDeferred can still
  // name that field.
  void later(std::function<void()> resolve) override {
    deferred_.push_back({currentPath_, std::move(resolve)});
  }

  // Looks up in one of three ways: "*Type" gives the first object of this load, in document order,
  // that has such a component; in a template, paths start below its root, and "." or "" is the
  // root itself; otherwise the scene is searched.
  GameObject* findObject(const std::string& path) override {
    if (!path.empty() && path[0] == '*') return firstWithType(path.substr(1));
    if (templateRoot_) {
      if (path == "." || path.empty()) return templateRoot_;
      Transform* t = templateRoot_->transform().find(path);
      return t ? &t->gameObject() : nullptr;
    }
    return scene_.find(path);
  }

  GameObject* findTemplate(const std::string& name) override {
    return options_.templates ? options_.templates->findTemplate(name) : nullptr;
  }

  [[noreturn]] void fail(const std::string& path, const std::string& message) const {
    throw LayoutError(options_.fileName + ": " + (path.empty() ? "/" : path) + ": " + message);
  }

  GameObject& buildObject(const Json& j, GameObject* parent, const std::string& path) {
    if (!j.isObject()) fail(path, std::string("expected an object, got ") + j.kindName());
    // Unknown keys are refused rather than skipped, so a misspelt "childs" stops the load instead
    // of silently losing objects.
    for (auto& [key, _] : j.asObject()) {
      if (key != "name" && key != "active" && key != "transform" && key != "rect" &&
          key != "components" && key != "children")
        fail(path + "/" + key, "unknown key '" + key + "'");
    }
    std::string name = "GameObject";
    if (const Json* n = j.find("name")) {
      if (!n->isString()) fail(path + "/name", std::string("expected a text, got ") + n->kindName());
      name = n->asString();
    }
    auto owned = std::make_unique<GameObject>(name);
    GameObject& obj = *owned;
    // The object joins the tree before its contents are read, so its parent or the scene owns it
    // from here on, and an error further down does not take it out again. A template's root also
    // goes into the scene's roots and is remembered for findObject.
    if (parent) GameObject::adopt(*parent, std::move(owned));
    else if (templateRoot_ == nullptr && !buildingTemplate_) GameObject::adoptRoot(scene_, std::move(owned));
    else {
      GameObject::adoptRoot(scene_, std::move(owned));
      templateRoot_ = &obj;
    }
    built_.push_back(&obj);

    if (const Json* a = j.find("active")) {
      if (!a->isBool()) fail(path + "/active", std::string("expected a boolean, got ") + a->kindName());
      obj.setActive(a->asBool());
    }
    if (const Json* t = j.find("transform")) readTransform(*t, obj, path + "/transform");
    if (const Json* r = j.find("rect")) {
      // Shorthand for a RectTransform component, added ahead of the listed ones. No key is skipped
      // when its fields load, so "enabled" in here is looked up as a field.
      const TypeInfo* info = Registry::global().find("RectTransform");
      if (!info) fail(path + "/rect", "rect transforms are not available");
      Component* c = obj.addComponent(info->create());
      loadFields(*c, *r, path + "/rect", {});
    }
    if (const Json* comps = j.find("components")) {
      if (!comps->isArray()) fail(path + "/components", std::string("expected a list, got ") + comps->kindName());
      for (std::size_t i = 0; i < comps->size(); ++i) {
        std::string cpath = path + "/components/" + std::to_string(i);
        const Json& cj = comps->asArray()[i];
        if (!cj.isObject()) fail(cpath, std::string("expected an object, got ") + cj.kindName());
        const Json* type = cj.find("type");
        if (!type || !type->isString()) fail(cpath + "/type", "a component needs a \"type\" text");
        const TypeInfo* info = Registry::global().find(type->asString());
        if (!info) fail(cpath + "/type", "unknown component type '" + type->asString() + "'");
        Component* c = obj.addComponent(info->create());
        // These two keys are read here and are not looked up as fields of the component.
        loadFields(*c, cj, cpath, {"type", "enabled"});
        if (const Json* en = cj.find("enabled")) {
          if (!en->isBool()) fail(cpath + "/enabled", std::string("expected a boolean, got ") + en->kindName());
          c->setEnabled(en->asBool());
        }
      }
    }
    if (const Json* children = j.find("children")) {
      if (!children->isArray()) fail(path + "/children", std::string("expected a list, got ") + children->kindName());
      for (std::size_t i = 0; i < children->size(); ++i)
        buildObject(children->asArray()[i], &obj, path + "/children/" + std::to_string(i));
    }
    return obj;
  }

  void loadFields(Component& c, const Json& j, const std::string& path, std::vector<std::string> skip) {
    if (!j.isObject()) fail(path, std::string("expected an object, got ") + j.kindName());
    const TypeInfo& info = c.typeInfo();
    for (auto& [key, value] : j.asObject()) {
      if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
      const FieldInfo* f = info.field(key);
      std::string fpath = path + "/" + key;
      if (!f) fail(fpath, "unknown field '" + key + "' of " + info.name);
      // Set before load, which may call later() and so record this path.
      currentPath_ = fpath;
      try {
        f->load(c, value, *this);
      } catch (const FieldError& e) {
        fail(fpath, e.what());
      }
    }
  }

  void readTransform(const Json& t, GameObject& obj, const std::string& path) {
    if (!t.isObject()) fail(path, std::string("expected an object, got ") + t.kindName());
    // Gives false for an absent key, so that part of the transform keeps its value; a present one
    // must be exactly three numbers.
    auto vec3 = [&](const char* key, glm::vec3& out) {
      const Json* v = t.find(key);
      if (!v) return false;
      if (!v->isArray() || v->size() != 3) fail(path + "/" + key, "expected [x, y, z]");
      for (int i = 0; i < 3; ++i) {
        const Json& e = v->asArray()[static_cast<std::size_t>(i)];
        if (!e.isNumber()) fail(path + "/" + key, "expected [x, y, z] of numbers");
        out[i] = static_cast<float>(e.asNumber());
      }
      return true;
    };
    for (auto& [key, _] : t.asObject())
      if (key != "position" && key != "rotation" && key != "scale")
        fail(path + "/" + key, "unknown key '" + key + "'");
    glm::vec3 v;
    if (vec3("position", v)) obj.transform().setLocalPosition(v);
    if (vec3("scale", v)) obj.transform().setLocalScale(v);
    if (const Json* r = t.find("rotation")) {
      if (r->isObject()) {
        const Json* q = r->find("quaternion");
        if (!q || !q->isArray() || q->size() != 4) fail(path + "/rotation", "expected {\"quaternion\": [x, y, z, w]}");
        float c[4];
        for (int i = 0; i < 4; ++i) {
          const Json& e = q->asArray()[static_cast<std::size_t>(i)];
          if (!e.isNumber()) fail(path + "/rotation/quaternion", "expected numbers");
          c[i] = static_cast<float>(e.asNumber());
        }
        // The file lists x, y, z, w but glm's constructor takes w first: [0, 0, 0, 1] becomes
        // quat(1, 0, 0, 0), no rotation.
        obj.transform().setLocalRotation(glm::quat(c[3], c[0], c[1], c[2]));
      } else if (vec3("rotation", v)) {
        obj.transform().setLocalEulerAngles(v);
      }
    }
  }

  void resolveDeferred() {
    while (!deferred_.empty()) {
      // Moved out before running, because a resolver may call later() and grow deferred_ during
      // the loop. What it adds runs in the next round, until a round adds nothing.
      auto list = std::move(deferred_);
      deferred_.clear();
      for (auto& d : list) {
        try {
          d.second();
        } catch (const FieldError& e) {
          fail(d.first, e.what());
        }
      }
    }
  }

  void applyOverrides() {
    if (!options_.overrides) return;
    for (const FieldOverride& o : *options_.overrides) {
      for (GameObject* g : built_) {
        // An empty objectPath matches every object of this load. Otherwise it is the full path
        // from the root: in a template "Row" with a child "Label" it is "Row/Label", where
        // findObject takes "Label".
        if (!o.objectPath.empty() && g->path() != o.objectPath) continue;
        for (auto& c : g->components()) {
          if (c->typeName() != o.component) continue;
          // Counts matching components before the field is looked up: an override that fits three
          // components adds 3, even if the field is unknown and only warned about.
          ++o.applied;
          const FieldInfo* f = c->typeInfo().field(o.field);
          std::string where = "--set " + (o.objectPath.empty() ? "" : o.objectPath + ":") + o.component + "." + o.field;
          if (!f) {
            log::warning(where + ": " + o.component + " has no field '" + o.field + "'");
            continue;
          }
          currentPath_ = where;
          try {
            f->load(*c, o.value, *this);
          } catch (const FieldError& e) {
            throw LayoutError(where + ": " + e.what());
          }
        }
      }
    }
    // A reference set by an override may have queued work of its own.
    resolveDeferred();
  }

  bool buildingTemplate_ = false;
  GameObject* templateRoot_ = nullptr;

  // One error line per required reference left unset; the scene still loads, so the screen
  // shows what it can, and the line names the file, the object and the field.
  void reportUnsetRequired() const {
    for (GameObject* g : built_) {
      for (auto& c : g->components()) {
        for (const FieldInfo& f : c->typeInfo().fields) {
          // A required field without an isSet test cannot be checked and is passed over.
          if (!f.required || !f.isSet || f.isSet(*c)) continue;
          log::error(options_.fileName + ": '" + g->path() + "' " + c->typeName() + "." + f.name +
                     " is required and not set");
        }
      }
    }
  }

 private:
  GameObject* firstWithType(const std::string& type) {
    for (GameObject* g : built_)
      if (g->getComponent(type)) return g;
    return nullptr;
  }

  const LayoutOptions& options_;
  Scene& scene_;
  std::string currentPath_;
  std::vector<std::pair<std::string, std::function<void()>>> deferred_;
  // Borrowed pointers: the scene owns the objects, so none may be destroyed while the builder is
  // in use.
  std::vector<GameObject*> built_;
};

}  // namespace

void loadSceneLayout(const Json& doc, Scene& scene, const LayoutOptions& options) {
  Builder b(options, scene);
  if (!doc.isObject()) b.fail("", std::string("expected an object, got ") + doc.kindName());
  for (auto& [key, _] : doc.asObject())
    if (key != "objects") b.fail("/" + key, "unknown key '" + key + "'");
  const Json* objects = doc.find("objects");
  if (!objects || !objects->isArray()) b.fail("/objects", "a scene needs an \"objects\" list");
  for (std::size_t i = 0; i < objects->size(); ++i)
    b.buildObject(objects->asArray()[i], nullptr, "/objects/" + std::to_string(i));
  // The order matters: overrides come after the layout's own queued references, which would
  // otherwise overwrite them, and the report comes last, once references have had their chance to
  // be set.
  b.resolveDeferred();
  b.applyOverrides();
  b.reportUnsetRequired();
}

GameObject& loadTemplateLayout(const Json& doc, Scene& scene, const LayoutOptions& options) {
  Builder b(options, scene);
  // Set before building, so that the root is remembered and paths are resolved from it. The
  // document is the root object itself, so error paths start right there, as in "/name".
  b.buildingTemplate_ = true;
  GameObject& root = b.buildObject(doc, nullptr, "");
  b.resolveDeferred();
  b.applyOverrides();
  b.reportUnsetRequired();
  return root;
}

Json readLayoutFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LayoutError(path + ": cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string error;
  auto doc = Json::parse(ss.str(), &error);
  if (!doc) throw LayoutError(path + ": " + error);
  return *doc;
}

}  // namespace platform
