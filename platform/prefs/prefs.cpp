/*
 * Keeps integer preferences in a map loaded from a JSON file and written back on every set. The
 * free functions forward to one process-wide Store, which current() opens in the data folder
 * unless open() came first.
 */
#include "platform/prefs/prefs.h"

#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

#include <limits>

namespace platform::prefs {

Store::Store(std::string path) : path_(std::move(path)) {
  if (!files::exists(path_)) return;
  auto text = files::readAllText(path_);
  std::string error;
  std::optional<Json> doc = text ? Json::parse(*text, &error) : std::nullopt;
  if (!doc || !doc->isObject()) {
    log::warning("preferences file '" + path_ + "' is unreadable (" + (text ? error : "cannot be read") +
                 "); starting with no preferences");
    return;
  }
  for (auto& [k, v] : doc->asObject()) {
    // The range test precedes the cast: 2147483648 is logged and skipped instead of wrapping to a
    // negative number.
    if (v.isInt() && v.asInt() >= std::numeric_limits<int>::min() && v.asInt() <= std::numeric_limits<int>::max())
      values_[k] = static_cast<int>(v.asInt());
    else
      log::warning("preferences file '" + path_ + "': key '" + k + "' is no integer; ignored");
  }
}

int Store::getInt(const std::string& key, int absent) const {
  auto it = values_.find(key);
  return it == values_.end() ? absent : it->second;
}

void Store::setInt(const std::string& key, int value) {
  values_[key] = value;
  Json doc = Json::object();
  // The file is rebuilt from the map alone, so entries skipped while loading are gone after the
  // first set.
  for (auto& [k, v] : values_) doc.set(k, Json(static_cast<std::int64_t>(v)));
  files::writeAllText(path_, doc.dump(2) + "\n");
  trace::emit(trace::kind::pref, key + " " + std::to_string(value));
}

namespace {
std::unique_ptr<Store>& store() {
  static std::unique_ptr<Store> s;
  return s;
}
}  // namespace

// Replaces and destroys the former store; a reference from current() must not be kept across this
// call.
void open(const std::string& path) { store() = std::make_unique<Store>(path); }

Store& current() {
  if (!store()) open(files::dataPath() + "/prefs.json");
  return *store();
}

int getInt(const std::string& key, int absent) { return current().getInt(key, absent); }
void setInt(const std::string& key, int value) { current().setInt(key, value); }
bool hasKey(const std::string& key) { return current().hasKey(key); }

}  // namespace platform::prefs
