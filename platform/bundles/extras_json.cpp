/*
 * Reads and writes the app's own data in glTF extras, kept under the key "qiro". The read
 * functions check strictly and return an empty string or one error sentence with the path of the
 * offending key; the write functions return JSON, or null when there is nothing worth storing.
 * Reading rests on Reader, which keeps the first error and turns later reads into no-ops, so calls
 * can follow one another without a test after each. Nested objects get a Reader of their own,
 * whose error is passed up with take(). When an error is returned, the outputs may be partly
 * filled and should be dropped.
 */
#include "platform/bundles/extras_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <string_view>

namespace platform::bundles::extras {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxComponents = 64;
// The message for a bad type name in readComponents() spells this number out, so the two have to
// change together.
constexpr std::size_t kMaxTypeName = 128;
constexpr std::size_t kMaxTriggers = 64;

// Names the kind of a value for the "must be ..., not ..." messages.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "an unknown value";
  }
}

// Reads the keys of one JSON object of the schema; the first problem ends the read and is kept.
class Reader {
 public:
  // Keeps a reference, so the JSON must outlive the reader. The value has to be an object; the
  // callers here test that first.
  Reader(const json& object, std::string where, std::string path)
      : object_(object), where_(std::move(where)), path_(std::move(path)) {}

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  // Refuses unknown keys, so a misspelt optional key is reported instead of being silently
  // ignored.
  bool onlyKeys(std::initializer_list<std::string_view> known) {
    if (!ok()) return false;
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      bool found = false;
      for (std::string_view k : known) found = found || it.key() == k;
      if (!found) return fail(it.key(), "is not a known key");
    }
    return true;
  }

  bool has(const char* key) const { return object_.contains(key); }
  // Throws when the key is missing, so has() comes first.
  const json& at(const char* key) const { return object_.at(key); }

  // A missing key counts as success and leaves out untouched, which is how optional fields keep
  // their defaults; the other typed reads do the same. The range is tested on the double, before
  // it is narrowed to float.
  bool number(const char* key, float& out, double min, double max) {
    if (!ok() || !has(key)) return ok();
    const json& v = at(key);
    if (!v.is_number()) return wrongKind(key, "a number", v);
    double d = v.get<double>();
    if (!std::isfinite(d) || d < min || d > max) return fail(key, "must be a number from " + fmt(min) + " to " + fmt(max));
    out = static_cast<float>(d);
    return true;
  }

  // Accepts 3 but not 3.0, which the JSON library holds as a floating-point number. The limits
  // must fit in an int, because the final cast is not checked.
  bool integer(const char* key, int& out, long long min, long long max) {
    if (!ok() || !has(key)) return ok();
    const json& v = at(key);
    if (!v.is_number_integer()) return wrongKind(key, "a whole number", v);
    // An unsigned value too large for long long turns negative here and then fails the range test,
    // given a minimum of 0 or more as the callers pass.
    long long n = v.get<long long>();
    if (n < min || n > max) return fail(key, "must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    out = static_cast<int>(n);
    return true;
  }

  bool boolean(const char* key, bool& out) {
    if (!ok() || !has(key)) return ok();
    const json& v = at(key);
    if (!v.is_boolean()) return wrongKind(key, "true or false", v);
    out = v.get<bool>();
    return true;
  }

  // With nonEmpty set, an empty text is refused only after out has been overwritten, so out means
  // nothing after a failure.
  bool text(const char* key, std::string& out, bool nonEmpty) {
    if (!ok() || !has(key)) return ok();
    const json& v = at(key);
    if (!v.is_string()) return wrongKind(key, "a text", v);
    out = v.get<std::string>();
    if (nonEmpty && out.empty()) return fail(key, "must not be empty");
    return true;
  }

  template <std::size_t N>
  bool numbers(const char* key, std::array<float, N>& out, double min, double max) {
    if (!ok() || !has(key)) return ok();
    const json& v = at(key);
    if (!v.is_array() || v.size() != N) return wrongKind(key, "a list of " + std::to_string(N) + " numbers", v);
    // Values are gathered here first, so a bad third number does not leave out half changed.
    std::array<float, N> read{};
    for (std::size_t i = 0; i < N; ++i) {
      if (!v[i].is_number()) return wrongKind(key, "a list of " + std::to_string(N) + " numbers", v);
      double d = v[i].get<double>();
      if (!std::isfinite(d) || d < min || d > max) return fail(key, "values must be from " + fmt(min) + " to " + fmt(max));
      read[i] = static_cast<float>(d);
    }
    out = read;
    return true;
  }

  // The typed reads accept a missing key, so a mandatory one needs this call as well.
  bool required(const char* key) {
    if (!ok()) return false;
    if (!has(key)) return fail(key, "is required");
    return true;
  }

  // Records the problem unless an earlier one is already held, and returns false so that callers
  // can return it directly. A message reads like "bundle: extras.qiro.sounds[2].mimeType is
  // required".
  bool fail(const std::string& key, const std::string& what) {
    if (ok()) error_ = where_ + ": " + path_ + "." + key + " " + what;
    return false;
  }

  bool wrongKind(const std::string& key, const std::string& expected, const json& got) {
    return fail(key, "must be " + expected + ", not " + describe(got));
  }

  // Adopts the first error of a nested reader.
  bool take(const Reader& nested) {
    // The nested reader was given its full path, so its message is copied as it stands.
    if (ok() && !nested.ok()) error_ = nested.error();
    return ok();
  }

  const std::string& where() const { return where_; }
  const std::string& path() const { return path_; }

 private:
  // Prints a limit without trailing zeros: 1e9 gives "1000000000", and 0.001 goes from "0.001000"
  // to "0.001". The 1e15 bound keeps the cast to long long in range.
  static std::string fmt(double d) {
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    std::string s = std::to_string(d);
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s;
  }

  const json& object_;
  std::string where_;
  std::string path_;
  std::string error_;
};

constexpr double kBig = 1e9;

// Returns the "qiro" object of some extras, or null when the extras hold none of the app's data.
// A "qiro" that is not an object is an error.
const json* qiroOf(const json& extras, const std::string& where, std::string& error) {
  // Extras of another shape, and other keys beside "qiro", are passed over, since glTF lets any
  // tool put its data there. Null is returned both for no data and for an error, so callers return
  // the error text, which is empty in the first case.
  if (!extras.is_object()) return nullptr;
  auto it = extras.find("qiro");
  if (it == extras.end()) return nullptr;
  if (!it->is_object()) {
    error = where + ": extras.qiro must be an object, not " + describe(*it);
    return nullptr;
  }
  // The pointer leads into the caller's extras and is valid only as long as they are.
  return &*it;
}

bool scalarField(const json& v) {
  return v.is_null() || v.is_boolean() || v.is_number() || v.is_string();
}

// Reads the component list, giving each entry its own reader so that an error names the entry,
// such as components[3].type. An entry is appended once it has passed completely; the first bad
// one ends the list.
bool readComponents(Reader& r, std::vector<ComponentData>& out) {
  if (!r.ok() || !r.has("components")) return r.ok();
  const json& list = r.at("components");
  if (!list.is_array()) return r.wrongKind("components", "a list", list);
  if (list.size() > kMaxComponents) return r.fail("components", "has more than " + std::to_string(kMaxComponents) + " entries");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& entry = list[i];
    std::string key = "components[" + std::to_string(i) + "]";
    if (!entry.is_object()) return r.wrongKind(key, "an object", entry);
    Reader c(entry, r.where(), r.path() + "." + key);
    ComponentData component;
    c.onlyKeys({"type", "fields"});
    c.required("type");
    c.text("type", component.type, true);
    if (c.ok()) {
      // The first character must be a letter or an underscore; digits and dots may follow.
      // "Door2.Left" passes, while "2Door" fails at k = 0. An empty name was already refused by
      // text().
      bool valid = component.type.size() <= kMaxTypeName;
      for (std::size_t k = 0; k < component.type.size() && valid; ++k) {
        char ch = component.type[k];
        bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
        bool digit = ch >= '0' && ch <= '9';
        valid = letter || (k > 0 && (digit || ch == '.'));
      }
      if (!valid) c.fail("type", "must be a type name (letters, digits, '_' and '.', at most 128)");
    }
    if (c.ok() && c.has("fields")) {
      const json& fields = c.at("fields");
      if (!fields.is_object()) {
        c.wrongKind("fields", "an object", fields);
      } else {
        for (auto it = fields.begin(); it != fields.end() && c.ok(); ++it) {
          bool fine = scalarField(*it);
          // Lists may go one level deep: [1, "a", null] passes, [[1]] does not.
          if (it->is_array()) {
            fine = true;
            for (const json& item : *it) fine = fine && scalarField(item);
          }
          if (!fine) c.fail("fields." + it.key(), "must be a text, number, boolean, null or a list of those");
        }
        // The fields stay as JSON text, as their meaning depends on the component type;
        // writeObjectExtras() parses the text again.
        if (c.ok()) component.fieldsJson = fields.dump();
      }
    }
    if (!r.take(c)) return false;
    out.push_back(std::move(component));
  }
  return true;
}

// Reads the default state and the map from trigger to clip name. The names are taken as they are;
// whether such a clip exists is not looked up here.
bool readAnimator(Reader& r, AnimatorExtras& out) {
  if (!r.ok() || !r.has("animator")) return r.ok();
  const json& value = r.at("animator");
  if (!value.is_object()) return r.wrongKind("animator", "an object", value);
  Reader a(value, r.where(), r.path() + ".animator");
  a.onlyKeys({"defaultState", "triggers"});
  std::string state;
  if (a.ok() && a.has("defaultState")) {
    a.text("defaultState", state, true);
    out.defaultState = state;
  }
  if (a.ok() && a.has("triggers")) {
    const json& triggers = a.at("triggers");
    if (!triggers.is_object()) {
      a.wrongKind("triggers", "an object", triggers);
    } else if (triggers.size() > kMaxTriggers) {
      a.fail("triggers", "has more than " + std::to_string(kMaxTriggers) + " entries");
    } else {
      for (auto it = triggers.begin(); it != triggers.end() && a.ok(); ++it) {
        if (it.key().empty()) {
          a.fail("triggers", "has an empty trigger name");
        } else if (!it->is_string() || it->get<std::string>().empty()) {
          a.wrongKind("triggers." + it.key(), "the name of a clip", *it);
        } else {
          out.triggers[it.key()] = it->get<std::string>();
        }
      }
    }
  }
  return r.take(a);
}

json array(const float* v, std::size_t n) {
  json a = json::array();
  for (std::size_t i = 0; i < n; ++i) a.push_back(v[i]);
  return a;
}

}  // namespace

// Reads the data of a node, or of a scene when animator is given. The key "animator" is known only
// in that second case, so on an ordinary node it is refused as an unknown key.
std::string readObjectExtras(const json& extras, const std::string& where, std::size_t soundCount,
                             ObjectExtras& out, AnimatorExtras* animator) {
  std::string error;
  const json* qiro = qiroOf(extras, where, error);
  if (!qiro) return error;
  Reader r(*qiro, where, "extras.qiro");
  if (animator) {
    r.onlyKeys({"active", "audioSource", "boxCollider", "particles", "components", "animator"});
  } else {
    r.onlyKeys({"active", "audioSource", "boxCollider", "particles", "components"});
  }
  r.boolean("active", out.active);

  // Returns a section's object, or null when the section is absent, has the wrong kind or an
  // earlier error stands. Only the wrong kind records a new error.
  auto nested = [&](const char* key) -> const json* {
    if (!r.ok() || !r.has(key)) return nullptr;
    const json& v = r.at(key);
    if (!v.is_object()) {
      r.wrongKind(key, "an object", v);
      return nullptr;
    }
    return &v;
  };

  if (const json* v = nested("audioSource")) {
    Reader a(*v, where, "extras.qiro.audioSource");
    AudioSourceData audio;
    a.onlyKeys({"sound", "playOnAwake", "loop", "volume"});
    a.required("sound");
    // Without this test, a bundle with no sounds would report the senseless range 0 to -1.
    if (a.ok() && soundCount == 0) {
      a.fail("sound", "refers to a sound, but the bundle has none");
    }
    // With 3 sounds the valid numbers are 0 to 2. The count is made signed before the subtraction,
    // so that 0 does not wrap round.
    a.integer("sound", audio.sound, 0, static_cast<long long>(soundCount) - 1);
    a.boolean("playOnAwake", audio.playOnAwake);
    a.boolean("loop", audio.loop);
    a.number("volume", audio.volume, 0, 1);
    // The section is stored only when it read without error; fields missing from the JSON keep the
    // values the struct started with.
    if (r.take(a)) out.audioSource = audio;
  }
  if (const json* v = nested("boxCollider")) {
    Reader b(*v, where, "extras.qiro.boxCollider");
    BoxColliderData box;
    b.onlyKeys({"name", "center", "size"});
    b.text("name", box.name, true);
    b.numbers("center", box.center, -kBig, kBig);
    b.numbers("size", box.size, 0, kBig);
    if (r.take(b)) out.boxCollider = box;
  }
  if (const json* v = nested("particles")) {
    Reader p(*v, where, "extras.qiro.particles");
    ParticlesData particles;
    p.onlyKeys({"startSize", "startSpeed", "rate", "lifetime", "color", "maxParticles"});
    p.number("startSize", particles.startSize, 0, kBig);
    p.number("startSpeed", particles.startSpeed, -kBig, kBig);
    p.number("rate", particles.rate, 0, 100000);
    // The lower limit is above zero, so a lifetime of 0 is refused.
    p.number("lifetime", particles.lifetime, 0.001, 3600);
    p.numbers("color", particles.color, 0, 1);
    p.integer("maxParticles", particles.maxParticles, 1, kMaxParticles);
    if (r.take(p)) out.particles = particles;
  }
  // Both calls return at once if an error is already held, so the first one is what the caller
  // gets.
  readComponents(r, out.components);
  if (animator) readAnimator(r, *animator);
  return r.error();
}

// Any non-empty shader name is accepted. Without one, the caller's value stays.
std::string readMaterialExtras(const json& extras, const std::string& where, std::string& shader) {
  std::string error;
  const json* qiro = qiroOf(extras, where, error);
  if (!qiro) return error;
  Reader r(*qiro, where, "extras.qiro");
  r.onlyKeys({"shader"});
  r.text("shader", shader, true);
  return r.error();
}

std::string readAnimationExtras(const json& extras, const std::string& where, WrapMode& wrap) {
  std::string error;
  const json* qiro = qiroOf(extras, where, error);
  if (!qiro) return error;
  Reader r(*qiro, where, "extras.qiro");
  r.onlyKeys({"wrapMode"});
  std::string name;
  // text() also succeeds when the key is missing, so has() is needed to avoid looking up an empty
  // name.
  if (r.text("wrapMode", name, true) && r.has("wrapMode")) {
    auto mode = wrapModeFromName(name);
    if (!mode) {
      // The list in this message has to follow the names that wrapModeFromName() accepts.
      r.fail("wrapMode", "must be one of default, once, loop, pingPong, clampForever");
    } else {
      wrap = *mode;
    }
  }
  return r.error();
}

// Reads the sound table. An entry's position is the number that audioSource.sound refers to, so
// the order must be kept.
std::string readRootExtras(const json& extras, std::vector<SoundRef>& sounds) {
  std::string error;
  const json* qiro = qiroOf(extras, "bundle", error);
  if (!qiro) return error;
  Reader r(*qiro, "bundle", "extras.qiro");
  r.onlyKeys({"sounds"});
  if (r.ok() && r.has("sounds")) {
    const json& list = r.at("sounds");
    if (!list.is_array()) {
      r.wrongKind("sounds", "a list", list);
    } else {
      for (std::size_t i = 0; i < list.size() && r.ok(); ++i) {
        std::string key = "sounds[" + std::to_string(i) + "]";
        if (!list[i].is_object()) {
          r.wrongKind(key, "an object", list[i]);
          // Leaves before a Reader is made on something that is not an object.
          break;
        }
        Reader s(list[i], "bundle", "extras.qiro." + key);
        SoundRef sound;
        s.onlyKeys({"name", "mimeType", "bufferView"});
        s.required("mimeType");
        s.required("bufferView");
        s.text("name", sound.name, false);
        s.text("mimeType", sound.mimeType, true);
        // The comparison is exact, so "audio/WAV" is refused.
        if (s.ok() && sound.mimeType != "audio/wav" && sound.mimeType != "audio/ogg" && sound.mimeType != "audio/mpeg") {
          s.fail("mimeType", "must be audio/wav, audio/ogg or audio/mpeg");
        }
        // The upper limit is the largest int. Whether such a buffer view exists is not checked
        // here.
        s.integer("bufferView", sound.bufferView, 0, 0x7fffffff);
        if (r.take(s)) sounds.push_back(std::move(sound));
      }
    }
  }
  return r.error();
}

// Builds the extras of a node or scene, leaving out what the reader would not miss; null means
// that nothing remained. A section that is present is written with its values in full, even where
// they equal the defaults.
json writeObjectExtras(const ObjectExtras& extras, const AnimatorExtras* animator) {
  json q = json::object();
  if (!extras.active) q["active"] = false;
  if (extras.audioSource) {
    const AudioSourceData& a = *extras.audioSource;
    // The JSON library turns a braced list of pairs that start with a text into an object.
    q["audioSource"] = {{"sound", a.sound}, {"playOnAwake", a.playOnAwake}, {"loop", a.loop}, {"volume", a.volume}};
  }
  if (extras.boxCollider) {
    const BoxColliderData& b = *extras.boxCollider;
    json box = {{"center", array(b.center.data(), 3)}, {"size", array(b.size.data(), 3)}};
    if (!b.name.empty()) box["name"] = b.name;
    q["boxCollider"] = box;
  }
  if (extras.particles) {
    const ParticlesData& p = *extras.particles;
    q["particles"] = {{"startSize", p.startSize}, {"startSpeed", p.startSpeed}, {"rate", p.rate},
                      {"lifetime", p.lifetime}, {"color", array(p.color.data(), 4)},
                      {"maxParticles", p.maxParticles}};
  }
  if (!extras.components.empty()) {
    json list = json::array();
    for (const ComponentData& c : extras.components) {
      // Parsing runs with exceptions off: malformed text gives a discarded value, and the
      // component is then written with its type alone.
      json fields = json::parse(c.fieldsJson.empty() ? std::string("{}") : c.fieldsJson, nullptr, false);
      json entry = {{"type", c.type}};
      // An empty object would not survive the glTF writer; a missing "fields" reads back as {}.
      if (!fields.is_discarded() && fields.is_object() && !fields.empty()) entry["fields"] = fields;
      list.push_back(entry);
    }
    q["components"] = list;
  }
  // An animator with neither a default state nor triggers is not written.
  if (animator && (animator->defaultState || !animator->triggers.empty())) {
    json a = json::object();
    if (animator->defaultState) a["defaultState"] = *animator->defaultState;
    if (!animator->triggers.empty()) a["triggers"] = animator->triggers;
    q["animator"] = a;
  }
  if (q.empty()) return nullptr;
  return {{"qiro", q}};
}

json writeMaterialExtras(const std::string& shader) {
  // Both cases leave the key out, and readMaterialExtras() then keeps the value its caller passed
  // in.
  if (shader.empty() || shader == "lit") return nullptr;
  return {{"qiro", {{"shader", shader}}}};
}

json writeAnimationExtras(WrapMode wrap) {
  // The default mode is expressed by the missing key, which leaves the reader's wrap unchanged.
  if (wrap == WrapMode::clipDefault) return nullptr;
  return {{"qiro", {{"wrapMode", wrapModeName(wrap)}}}};
}

// Counterpart of readRootExtras(): entries keep their order, and an empty name is left out because
// the reader does not require one.
json writeRootExtras(const std::vector<SoundRef>& sounds) {
  if (sounds.empty()) return nullptr;
  json list = json::array();
  for (const SoundRef& s : sounds) {
    json entry = {{"mimeType", s.mimeType}, {"bufferView", s.bufferView}};
    if (!s.name.empty()) entry["name"] = s.name;
    list.push_back(entry);
  }
  return {{"qiro", {{"sounds", list}}}};
}

}  // namespace platform::bundles::extras
