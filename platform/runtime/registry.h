// Component types by name: their settings and references (fields), the actions a button can call
// and the message handlers. One description serves the layout loader, instantiate() and the dump.
//
//   static void describe(platform::TypeBuilder<splashController>& t) {
//     t.field("timeoutSec", &splashController::timeoutSec);
//     t.field("retryPanel", &splashController::retryPanel);   // Ref<GameObject>: an object path
//     t.action("Retry", &splashController::Retry);
//   }
//   platform::Registry::global().add<splashController>();
//
// Field values in layout data: numbers, booleans, texts, [x, y(, z(, w))] vectors, colours as
// [r, g, b, a] or "#RRGGBB(AA)", references as object paths ("Canvas/RetryPanel"), templates as
// {"template": "ImageContent"}, persistent calls as ["PATH:Component.action", ...].
#pragma once

#include "platform/json/json.h"
#include "platform/runtime/component.h"
#include "platform/runtime/game_object.h"

#include <glm/glm.hpp>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace platform {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// A layout value that does not fit its field; the loader adds file and JSON path.
class FieldError : public std::runtime_error {
 public:
  explicit FieldError(const std::string& what) : std::runtime_error(what) {}
};

// What the loader offers a field while reading layout data.
class LoadContext {
 public:
  virtual ~LoadContext() = default;
  // Runs once every object of the file exists; throws FieldError when a path does not resolve.
  virtual void later(std::function<void()> resolve) = 0;
  virtual GameObject* findObject(const std::string& path) = 0;  // nullptr when absent
  virtual GameObject* findTemplate(const std::string& name) = 0;
};

// Maps originals to copies while instantiate() copies a tree.
class CopyContext {
 public:
  virtual ~CopyContext() = default;
  virtual Object* mapped(const Object* original) const = 0;  // nullptr: outside the copied tree
};

// A call bound in layout data: an action of a component, run by a button or toggle.
struct PersistentCall {
  Ref<Component> target;
  std::string action;
};
using PersistentCalls = std::vector<PersistentCall>;

template <class M>
struct FieldTraits;

struct FieldInfo {
  std::string name;
  std::string kind;
  std::function<void(Component&, const Json&, LoadContext&)> load;
  std::function<Json(const Component&)> save;
  std::function<void(const Component&, Component&, const CopyContext&)> copy;
  // A required reference: the layout must set it; a scene or template that leaves it unset is
  // reported (one error line each) when it loads, before any of its callbacks run.
  bool required = false;
  std::function<bool(const Component&)> isSet;
  // A key or password: loaded and copied like any field, but never shown (a scene dump writes
  // "***" for a value that is set).
  bool secret = false;
};

struct TypeInfo {
  explicit TypeInfo(std::string n) : name(std::move(n)) {}
  std::string name;
  std::function<std::unique_ptr<Component>()> create;
  std::vector<FieldInfo> fields;
  std::map<std::string, std::function<void(Component&, const Json&)>, std::less<>> actions;
  std::map<std::string, std::function<void(Component&, const std::any&)>, std::less<>> messages;
  const FieldInfo* field(std::string_view n) const {
    for (auto& f : fields)
      if (f.name == n) return &f;
    return nullptr;
  }
};

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}

  template <class M, class C>
    requires std::is_base_of_v<C, T>
  TypeBuilder& field(std::string name, M C::*member) {
    FieldInfo f;
    f.name = name;
    f.kind = FieldTraits<M>::kind();
    f.load = [member](Component& c, const Json& j, LoadContext& ctx) {
      FieldTraits<M>::load(j, static_cast<T&>(c).*member, ctx);
    };
    f.save = [member](const Component& c) { return FieldTraits<M>::save(static_cast<const T&>(c).*member); };
    f.copy = [member](const Component& from, Component& to, const CopyContext& ctx) {
      FieldTraits<M>::copy(static_cast<const T&>(from).*member, static_cast<T&>(to).*member, ctx);
    };
    replace(std::move(f));
    return *this;
  }

  // A reference the component cannot work without (Ref<T>): like field(), and the layout loader
  // reports it when a scene or template leaves it unset, instead of a task failing on it later.
  template <class M, class C>
    requires std::is_base_of_v<C, T> && requires(const M& m) { { m.isSet() } -> std::convertible_to<bool>; }
  TypeBuilder& required(std::string name, M C::*member) {
    field(name, member);
    for (auto& f : info_.fields) {
      if (f.name != name) continue;
      f.required = true;
      f.isSet = [member](const Component& c) { return (static_cast<const T&>(c).*member).isSet(); };
    }
    return *this;
  }

  // A field holding a secret (an API key): like field(), but never shown, see FieldInfo::secret.
  template <class M, class C>
    requires std::is_base_of_v<C, T>
  TypeBuilder& secret(std::string name, M C::*member) {
    field(name, member);
    for (auto& f : info_.fields) {
      if (f.name == name) f.secret = true;
    }
    return *this;
  }

  // A method without arguments, or with one bool, int, float or text argument.
  template <class C, class R>
    requires std::is_base_of_v<C, T>
  TypeBuilder& action(std::string name, R (C::*fn)()) {
    info_.actions[name] = [fn](Component& c, const Json&) { (static_cast<T&>(c).*fn)(); };
    return *this;
  }
  template <class C, class R, class A>
    requires std::is_base_of_v<C, T>
  TypeBuilder& action(std::string name, R (C::*fn)(A)) {
    info_.actions[name] = [fn](Component& c, const Json& arg) {
      using Arg = std::remove_cvref_t<A>;
      Arg value{};
      if constexpr (std::is_same_v<Arg, bool>) value = arg.isBool() ? arg.asBool() : false;
      else if constexpr (std::is_arithmetic_v<Arg>) value = arg.isNumber() ? static_cast<Arg>(arg.asNumber()) : Arg{};
      else if constexpr (std::is_same_v<Arg, std::string>) value = arg.textForm();
      (static_cast<T&>(c).*fn)(value);
    };
    return *this;
  }

  // A message handler; the argument arrives as it was sent.
  template <class C>
    requires std::is_base_of_v<C, T>
  TypeBuilder& message(std::string name, void (C::*fn)(const std::any&)) {
    info_.messages[name] = [fn](Component& c, const std::any& a) { (static_cast<T&>(c).*fn)(a); };
    return *this;
  }

 private:
  void replace(FieldInfo f) {
    for (auto& existing : info_.fields) {
      if (existing.name == f.name) {
        existing = std::move(f);
        return;
      }
    }
    info_.fields.push_back(std::move(f));
  }
  TypeInfo& info_;
};

class Registry {
 public:
  static Registry& global();

  template <class T>
  TypeInfo& add() {
    TypeInfo& info = T::staticType();
    if (!info.create) {
      info.create = [] { return std::unique_ptr<Component>(std::make_unique<T>()); };
      TypeBuilder<T> builder(info);
      if constexpr (requires { T::describe(builder); }) T::describe(builder);
    }
    types_[info.name] = &info;
    return info;
  }
  const TypeInfo* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, TypeInfo*, std::less<>> types_;
};

// Runs a persistent call (an action by name); an unknown action is reported, not thrown.
void invoke(const PersistentCall& call, const Json& argument = {});
void invokeAll(const PersistentCalls& calls, const Json& argument = {});

// ---- field traits ------------------------------------------------------------------------------

namespace fields {
[[noreturn]] void wrongKind(const char* expected, const Json& got);
}

template <class M>
  requires std::is_arithmetic_v<M>
struct FieldTraits<M> {
  static const char* kind() {
    if constexpr (std::is_same_v<M, bool>) return "boolean";
    else if constexpr (std::is_integral_v<M>) return "integer";
    else return "number";
  }
  static void load(const Json& j, M& out, LoadContext&) {
    if constexpr (std::is_same_v<M, bool>) {
      if (!j.isBool()) fields::wrongKind("a boolean", j);
      out = j.asBool();
    } else if constexpr (std::is_integral_v<M>) {
      if (!j.isInt()) fields::wrongKind("an integer", j);
      out = static_cast<M>(j.asInt());
    } else {
      if (!j.isNumber()) fields::wrongKind("a number", j);
      out = static_cast<M>(j.asNumber());
    }
  }
  static Json save(const M& v) {
    if constexpr (std::is_same_v<M, bool>) return Json(v);
    else if constexpr (std::is_integral_v<M>) return Json(static_cast<std::int64_t>(v));
    else return Json(static_cast<double>(v));
  }
  static void copy(const M& from, M& to, const CopyContext&) { to = from; }
};

template <class E>
  requires std::is_enum_v<E>
struct FieldTraits<E> {
  static const char* kind() { return "integer"; }
  static void load(const Json& j, E& out, LoadContext&) {
    if (!j.isInt()) fields::wrongKind("an integer", j);
    out = static_cast<E>(j.asInt());
  }
  static Json save(const E& v) { return Json(static_cast<std::int64_t>(v)); }
  static void copy(const E& from, E& to, const CopyContext&) { to = from; }
};

template <>
struct FieldTraits<std::string> {
  static const char* kind() { return "text"; }
  static void load(const Json& j, std::string& out, LoadContext&);
  static Json save(const std::string& v) { return Json(v); }
  static void copy(const std::string& from, std::string& to, const CopyContext&) { to = from; }
};

template <int N>
struct FieldTraits<glm::vec<N, float, glm::defaultp>> {
  using V = glm::vec<N, float, glm::defaultp>;
  static const char* kind() { return "vector"; }
  static void load(const Json& j, V& out, LoadContext&) {
    if (!j.isArray() || j.size() != N) fields::wrongKind("a vector of numbers", j);
    for (int i = 0; i < N; ++i) {
      const Json& e = j.asArray()[i];
      if (!e.isNumber()) fields::wrongKind("a vector of numbers", j);
      out[i] = static_cast<float>(e.asNumber());
    }
  }
  static Json save(const V& v) {
    Json a = Json::array();
    for (int i = 0; i < N; ++i) a.push(Json(static_cast<double>(v[i])));
    return a;
  }
  static void copy(const V& from, V& to, const CopyContext&) { to = from; }
};

template <>
struct FieldTraits<Color> {
  static const char* kind() { return "colour"; }
  static void load(const Json& j, Color& out, LoadContext&);
  static Json save(const Color& c);
  static void copy(const Color& from, Color& to, const CopyContext&) { to = from; }
};

template <>
struct FieldTraits<Ref<GameObject>> {
  static const char* kind() { return "object"; }
  static void load(const Json& j, Ref<GameObject>& out, LoadContext& ctx);
  static Json save(const Ref<GameObject>& r);
  static void copy(const Ref<GameObject>& from, Ref<GameObject>& to, const CopyContext& ctx);
};

namespace fields {
Json savePath(const Object* o);
GameObject* resolveObject(const Json& j, LoadContext& ctx);
}  // namespace fields

template <class C>
  requires std::is_base_of_v<Component, C>
struct FieldTraits<Ref<C>> {
  static const char* kind() { return "component"; }
  static void load(const Json& j, Ref<C>& out, LoadContext& ctx) {
    if (j.isNull()) {
      out.reset();
      return;
    }
    if (!j.isString() && !j.isObject()) fields::wrongKind("an object path", j);
    Ref<C>* target = &out;
    Json value = j;
    ctx.later([target, value, &ctx] {
      GameObject* g = fields::resolveObject(value, ctx);
      C* c = g->getComponent<C>();
      if (!c) {
        std::string want = "a component";
        if constexpr (requires { C::staticType(); }) want = C::staticType().name;
        throw FieldError("object '" + value.textForm() + "' has no " + want);
      }
      *target = Ref<C>(c);
    });
  }
  static Json save(const Ref<C>& r) { return fields::savePath(r.lock()); }
  static void copy(const Ref<C>& from, Ref<C>& to, const CopyContext& ctx) {
    if (Object* m = ctx.mapped(from.raw())) to = Ref<C>(dynamic_cast<C*>(m));
    else to = from;
  }
};

template <class E>
struct FieldTraits<std::vector<E>> {
  static const char* kind() { return "list"; }
  static void load(const Json& j, std::vector<E>& out, LoadContext& ctx) {
    if (!j.isArray()) fields::wrongKind("a list", j);
    out.clear();
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) FieldTraits<E>::load(j.asArray()[i], out[i], ctx);
  }
  static Json save(const std::vector<E>& v) {
    Json a = Json::array();
    for (auto& e : v) a.push(FieldTraits<E>::save(e));
    return a;
  }
  static void copy(const std::vector<E>& from, std::vector<E>& to, const CopyContext& ctx) {
    to.clear();
    to.resize(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) FieldTraits<E>::copy(from[i], to[i], ctx);
  }
};

template <>
struct FieldTraits<PersistentCall> {
  static const char* kind() { return "call"; }
  static void load(const Json& j, PersistentCall& out, LoadContext& ctx);
  static Json save(const PersistentCall& c);
  static void copy(const PersistentCall& from, PersistentCall& to, const CopyContext& ctx);
};

}  // namespace platform
