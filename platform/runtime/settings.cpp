/*
 * Keeps one process-wide store in two layers, the parsed file and single-key overrides. Lookups
 * ask the overrides first, and load() replaces only the file layer, so an override holds whether
 * it was set before or after loading.
 */
#include "platform/runtime/settings.h"

#include "platform/runtime/log.h"

#include <fstream>
#include <map>
#include <sstream>

namespace platform::settings {
namespace {
struct State {
  Json file = Json::object();
  std::map<std::string, Json> overrides;
};
State& state() {
  static State s;
  return s;
}
}  // namespace

bool load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    log::warning("settings file '" + path + "' is missing; using defaults");
    state().file = Json::object();
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string error;
  auto doc = Json::parse(ss.str(), &error);
  if (!doc || !doc->isObject()) {
    log::error("settings file '" + path + "' is unreadable (" + (doc ? "not an object" : error) + "); using defaults");
    // Settings from an earlier successful load are dropped too, so old and default values never
    // mix.
    state().file = Json::object();
    return false;
  }
  state().file = *doc;
  return true;
}

void setOverride(const std::string& key, Json value) { state().overrides[key] = std::move(value); }

void clear() { state() = State{}; }

std::optional<Json> get(const std::string& key) {
  auto it = state().overrides.find(key);
  if (it != state().overrides.end()) return it->second;
  if (const Json* v = state().file.find(key)) return *v;
  return std::nullopt;
}

std::string text(const std::string& key, const std::string& fallback) {
  auto v = get(key);
  // A null counts as unset here, although get() returns it: overriding a key with null hides the
  // file's value and yields the fallback.
  if (!v || v->isNull()) return fallback;
  return v->textForm();
}

}  // namespace platform::settings
