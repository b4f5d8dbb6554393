/*
 * Turns layout values into component fields and back, and runs actions by name. Loading works in
 * two steps: plain values are stored at once, while references and calls are checked for shape and
 * queued with ctx.later(), since the objects they name may not exist yet. Bad values throw
 * FieldError in either step, whereas invoke() logs a dead target or unknown action and returns.
 * Copying redirects references that point inside the copied tree to the new objects.
 */
#include "platform/runtime/registry.h"

#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"

#include <cstdio>

namespace platform {

Registry& Registry::global() {
  static Registry r;
  return r;
}

const TypeInfo* Registry::find(std::string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second;
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  for (auto& [n, _] : types_) out.push_back(n);
  return out;
}

void invoke(const PersistentCall& call, const Json& argument) {
  Component* c = call.target.lock();
  if (!c) {
    log::warning("call '" + call.action + "': its target is gone");
    return;
  }
  auto it = c->typeInfo().actions.find(call.action);
  if (it == c->typeInfo().actions.end()) {
    log::error("call: " + c->typeName() + " has no action '" + call.action + "'");
    return;
  }
  Engine::guard(c->typeName() + "." + call.action + " on " + c->gameObject().path(),
                [&] { it->second(*c, argument); });
}

void invokeAll(const PersistentCalls& calls, const Json& argument) {
  auto copy = calls;  // a call may change the list it came from
  for (auto& call : copy) invoke(call, argument);
}

namespace fields {

void wrongKind(const char* expected, const Json& got) {
  throw FieldError(std::string("expected ") + expected + ", got " + got.kindName());
}

// A component is written as its object's path alone; the field's own type picks the component
// again on load.
Json savePath(const Object* o) {
  if (!o) return Json();
  if (auto* g = dynamic_cast<const GameObject*>(o)) return Json(g->path());
  if (auto* c = dynamic_cast<const Component*>(o)) return Json(c->gameObject().path());
  return Json();
}

// Does not return null: a name that cannot be found throws. Callers must already have ruled out
// anything but a text or an object.
GameObject* resolveObject(const Json& j, LoadContext& ctx) {
  if (j.isObject()) {
    const Json* t = j.find("template");
    if (!t || !t->isString()) throw FieldError("expected {\"template\": NAME}");
    GameObject* g = ctx.findTemplate(t->asString());
    if (!g) throw FieldError("template '" + t->asString() + "' does not exist");
    return g;
  }
  GameObject* g = ctx.findObject(j.asString());
  if (!g) throw FieldError("path '" + j.asString() + "' does not resolve");
  return g;
}

}  // namespace fields

void FieldTraits<std::string>::load(const Json& j, std::string& out, LoadContext&) {
  if (j.isNull()) {
    out.clear();
    return;
  }
  if (!j.isString()) fields::wrongKind("a text", j);
  out = j.asString();
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void FieldTraits<Color>::load(const Json& j, Color& out, LoadContext&) {
  if (j.isString()) {
    const std::string& s = j.asString();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      float v[4] = {1, 1, 1, 1};
      // Here i + 1 skips the '#', and i / 2 is the channel. "#FF8000" gives 1, 128/255 (about 0.5)
      // and 0 for i = 0, 2, 4, and alpha keeps its default of 1.
      for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) fields::wrongKind("a colour \"#RRGGBB(AA)\"", j);
        v[i / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
      }
      out = {v[0], v[1], v[2], v[3]};
      return;
    }
    fields::wrongKind("a colour \"#RRGGBB(AA)\"", j);
  }
  if (!j.isArray() || (j.size() != 3 && j.size() != 4)) fields::wrongKind("a colour [r, g, b, a]", j);
  float v[4] = {1, 1, 1, 1};
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j.asArray()[i].isNumber()) fields::wrongKind("a colour [r, g, b, a]", j);
    v[i] = static_cast<float>(j.asArray()[i].asNumber());
  }
  // Assigned only after each element has passed, so a refused value leaves the old colour intact.
  // Numbers are not clamped to 0..1.
  out = {v[0], v[1], v[2], v[3]};
}

Json FieldTraits<Color>::save(const Color& c) {
  return Json(Json::Array{Json(c.r), Json(c.g), Json(c.b), Json(c.a)});
}

void FieldTraits<Ref<GameObject>>::load(const Json& j, Ref<GameObject>& out, LoadContext& ctx) {
  if (j.isNull()) {
    out.reset();
    return;
  }
  if (!j.isString() && !j.isObject()) fields::wrongKind("an object path", j);
  // The queued step writes through this address, so the field must not move before it runs. The
  // list loader resizes its vector before loading elements for that reason to hold. Until then the
  // field keeps its earlier value.
  Ref<GameObject>* target = &out;
  Json value = j;
  ctx.later([target, value, &ctx] { *target = Ref<GameObject>(fields::resolveObject(value, ctx)); });
}

Json FieldTraits<Ref<GameObject>>::save(const Ref<GameObject>& r) {
  GameObject* g = r.lock();
  if (!g) return Json();
  // Objects of a detached scene are saved by name, in the form resolveObject() hands to
  // findTemplate().
  if (g->scene() && g->scene()->detached()) {
    Json t = Json::object();
    t.set("template", g->name());
    return t;
  }
  return Json(g->path());
}

void FieldTraits<Ref<GameObject>>::copy(const Ref<GameObject>& from, Ref<GameObject>& to,
                                        const CopyContext& ctx) {
  // A target outside the copied tree has no mapping, so the copy shares it with the original.
  if (Object* m = ctx.mapped(from.raw())) to = Ref<GameObject>(dynamic_cast<GameObject*>(m));
  else to = from;
}

// "PATH:Component.action" or "Component.action" (the first such component in the file).
void FieldTraits<PersistentCall>::load(const Json& j, PersistentCall& out, LoadContext& ctx) {
  if (!j.isString()) fields::wrongKind("a call \"PATH:Component.action\"", j);
  std::string text = j.asString();
  std::string path;
  // The last colon ends the path, so the path itself may contain colons.
  // "Canvas/RetryPanel:splashController.Retry" splits into path "Canvas/RetryPanel", type
  // "splashController" and action "Retry".
  auto colon = text.rfind(':');
  if (colon != std::string::npos) {
    path = text.substr(0, colon);
    text = text.substr(colon + 1);
  }
  auto dot = text.find('.');
  // Both sides of the first dot must be non-empty: ".Retry" and "splashController." are refused.
  // Any later dot belongs to the action.
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
    throw FieldError("expected a call \"PATH:Component.action\", got '" + j.asString() + "'");
  std::string type = text.substr(0, dot);
  out.action = text.substr(dot + 1);
  PersistentCall* target = &out;
  ctx.later([target, path, type, &ctx, original = j.asString()] {
    GameObject* g = nullptr;
    if (!path.empty()) {
      g = ctx.findObject(path);
      if (!g) throw FieldError("call '" + original + "': path '" + path + "' does not resolve");
    } else {
      g = ctx.findObject("*" + type);  // the loader's search for the first object with that type
      if (!g) throw FieldError("call '" + original + "': no object has a " + type);
    }
    Component* c = g->getComponent(type);
    if (!c) throw FieldError("call '" + original + "': '" + g->path() + "' has no " + type);
    // Checking the action here makes a misspelt name fail the load instead of surfacing when the
    // call is invoked.
    if (!c->typeInfo().actions.count(target->action))
      throw FieldError("call '" + original + "': " + type + " has no action '" + target->action + "'");
    target->target = Ref<Component>(c);
  });
}

Json FieldTraits<PersistentCall>::save(const PersistentCall& c) {
  Component* t = c.target.lock();
  // Without a live target there is no path or type to write, so only the action remains, as in
  // ".Retry".
  if (!t) return Json("." + c.action);
  return Json(t->gameObject().path() + ":" + t->typeName() + "." + c.action);
}

void FieldTraits<PersistentCall>::copy(const PersistentCall& from, PersistentCall& to,
                                       const CopyContext& ctx) {
  to.action = from.action;
  // As with object references, a call to a component inside the copied tree goes to its copy, and
  // one to a component outside keeps its target.
  if (Object* m = ctx.mapped(from.target.raw())) to.target = Ref<Component>(dynamic_cast<Component*>(m));
  else to.target = from.target;
}

}  // namespace platform
