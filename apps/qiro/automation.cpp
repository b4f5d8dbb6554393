/*
 * Turns script text into timed events, plays them against the running app and writes the active
 * scene as JSON. A script becomes a list sorted by time, which ScriptPlayer holds with a cursor
 * and hands out, event by event, to the handlers registered by name. The table in scriptEvents()
 * ties each word of the vocabulary to a small function that passes the work on to the input queue,
 * the scripted camera or a system service. A player has to be given its events before it parses a
 * script, because parsing refuses names that have no handler.
 */
#include "apps/qiro/automation.h"

#include "apps/qiro/app.h"
#include "platform/files/files.h"
#include "platform/net/reachability.h"
#include "platform/system/location.h"
#include "platform/system/system.h"
#include "platform/text/numbers.h"

#include "platform/ar/headless_backend.h"
#include "platform/input/input.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/scene.h"
#include "platform/text/text_layout.h"
#include "platform/ui/canvas_scaler.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/widgets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace qiro {

using platform::Json;

std::vector<ScriptEvent> parseScript(const std::string& text, const std::vector<std::string>& known) {
  std::vector<ScriptEvent> out;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so that the number in an error is the
    // line's place in the script text.
    ++number;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string timeText;
    if (!(words >> timeText)) continue;
    ScriptEvent e;
    e.line = number;
    // The fallback of -1 sends an unreadable time into the same refusal as a negative one.
    const double t = platform::text::parseNumber(timeText).value_or(-1);
    if (t < 0)
      throw std::runtime_error("script line " + std::to_string(number) + ": '" + timeText + "' is no time");
    e.time = t;
    if (!(words >> e.name))
      throw std::runtime_error("script line " + std::to_string(number) + ": an event is missing");
    if (std::find(known.begin(), known.end(), e.name) == known.end())
      throw std::runtime_error("script line " + std::to_string(number) + ": unknown event '" + e.name + "'");
    std::string w;
    while (words >> w) e.args.push_back(w);
    out.push_back(std::move(e));
  }
  // The sort has to be stable: events with the same time run in the order the script gives them,
  // such as a touch that begins and ends at 1.0.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.time < b.time; });
  return out;
}

ScriptPlayer::ScriptPlayer() = default;

// Both maps are written together under the same name, and step() relies on that. Registering a
// name again replaces its handler and its count.
void ScriptPlayer::on(const std::string& name, Handler handler, int argCount) {
  handlers_[name] = std::move(handler);
  argCounts_[name] = argCount;
}

std::vector<ScriptEvent> ScriptPlayer::parse(const std::string& text) const {
  auto events = parseScript(text, eventNames());
  for (const auto& e : events) {
    auto it = argCounts_.find(e.name);
    // A negative count leaves the check to the handler itself.
    if (it == argCounts_.end() || it->second < 0) continue;
    if (static_cast<int>(e.args.size()) != it->second)
      throw std::runtime_error("script line " + std::to_string(e.line) + ": " + e.name + " takes " +
                               std::to_string(it->second) + " argument(s), got " + std::to_string(e.args.size()));
  }
  return events;
}

std::vector<std::string> ScriptPlayer::eventNames() const {
  std::vector<std::string> names;
  for (auto& [n, _] : handlers_) names.push_back(n);
  return names;
}

// Replaces what was loaded and starts again at the first event. The events must already be sorted
// by time, because step() stops at the first one that is not yet due.
void ScriptPlayer::load(std::vector<ScriptEvent> events) {
  events_ = std::move(events);
  next_ = 0;
}

// Runs every event that is due, so a long frame may run several in one call. The 1e-9 absorbs
// rounding in the clock: an event at 0.5 still runs when the clock says 0.4999999999.
void ScriptPlayer::step(double now) {
  while (next_ < events_.size() && events_[next_].time <= now + 1e-9) {
    // The cursor moves on before the handler runs, so an event whose handler throws is not tried
    // again in the next frame. The reference points into events_, so a handler must not call
    // load() on this player.
    const ScriptEvent& e = events_[next_++];
    auto it = handlers_.find(e.name);
    if (it == handlers_.end()) continue;
    // This lookup cannot fail once a handler was found, since on() fills both maps.
    const int want = argCounts_.at(e.name);
    // The guard keeps a handler's exception to its own event. The count is checked here again
    // because events made in code, like those of --screenshot-at, never pass through parse().
    platform::Engine::guard("script line " + std::to_string(e.line) + " (" + e.name + ")", [&] {
      if (want >= 0 && static_cast<int>(e.args.size()) != want)
        throw std::runtime_error(e.name + " takes " + std::to_string(want) + " argument(s)");
      it->second(e);
    });
  }
}

namespace {
// How an object's text sits in its box: whether every character is drawn inside it with no word
// broken between letters, and the rectangle the drawn lines cover (pixels, origin bottom left).
struct TextPlacement {
  // Stays true when there is nothing to measure, that is for an empty text or without a font; the
  // rectangle is then absent.
  bool fits = true;
  std::optional<platform::ui::Rect> drawn;
};

// An enabled Text is taken first, then an enabled RichText. Nothing is returned when the object
// has neither, so that the dump can leave its text keys out.
std::optional<TextPlacement> textPlacement(const platform::GameObject& g) {
  std::string text;
  bool bold = false;
  int fontSize = 0;
  platform::ui::TextAnchor alignment = platform::ui::TextAnchor::upperLeft;
  if (auto* t = g.getComponent<platform::ui::Text>(); t && t->enabled()) {
    text = t->text();
    bold = t->bold;
    fontSize = t->fontSize;
    alignment = t->alignment;
  } else if (auto* rich = g.getComponent<platform::ui::RichText>(); rich && rich->enabled()) {
    text = rich->plainText();
    bold = rich->bold;
    fontSize = rich->fontSize;
    alignment = rich->alignment;
  } else {
    return std::nullopt;
  }
  TextPlacement p;
  auto font = platform::ui::uiFont(bold);
  if (text.empty() || !font) return p;
  const platform::ui::Rect box = platform::ui::RectTransform::rectOf(g);
  // The font size is scaled for the object's canvas first, because the box it is laid out in is
  // measured in screen pixels.
  const auto style = platform::ui::textStyle(platform::ui::scaledFontSize(g, fontSize), alignment);
  const platform::text::TextLayout l = platform::text::layout(*font, text, style, box.width, box.height);
  // Fewer visible characters than characters in all means that the layout cut some of the text
  // off.
  if (l.visibleCharacterCount < l.characterCount) p.fits = false;
  std::size_t start = 0;
  // A word wider than the box could only be drawn by breaking it between letters. Half a pixel of
  // excess is allowed: in a box 100 wide a word of 100.4 fits and one of 100.6 does not. Repeated
  // blanks give words of length zero, which are passed over.
  while (p.fits && start < text.size()) {
    std::size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start &&
        platform::text::preferredWidth(*font, std::string_view(text).substr(start, end - start), style) > box.width + 0.5f)
      p.fits = false;
    start = end + 1;
  }
  if (!l.lines.empty()) {
    // Lines may start at different places, so the extent is taken over all of them: a line at 10
    // with width 50 and one at 5 with width 40 cover 5 to 60.
    float left = l.lines[0].x, right = l.lines[0].x + l.lines[0].width;
    for (const auto& line : l.lines) {
      left = std::min(left, line.x);
      right = std::max(right, line.x + line.width);
    }
    // The layout measures down from the box's top, while the result counts up from the screen's
    // bottom. With the box at y 100 and 50 high, a top of 10 and a text height of 20, y becomes
    // 100 + 50 - 30 = 120, and the text ends at 140, 10 below the box's upper edge.
    const float top = l.lines.front().top;
    p.drawn = platform::ui::Rect{box.x + left, box.y + box.height - (top + l.height), right - left, l.height};
  }
  return p;
}

Json rectJson(const platform::ui::Rect& r) {
  return Json(Json::Array{Json(r.x), Json(r.y), Json(r.width), Json(r.height)});
}
}  // namespace

// Calls itself for every child, inactive ones included, so one call writes the whole subtree.
Json dumpObject(const platform::GameObject& g) {
  Json o = Json::object();
  o.set("name", g.name());
  o.set("path", g.path());
  o.set("active", g.activeSelf());
  o.set("activeInHierarchy", g.activeInHierarchy());
  const auto& t = g.transform();
  Json tr = Json::object();
  auto vec = [](glm::vec3 v) { return Json(Json::Array{Json(v.x), Json(v.y), Json(v.z)}); };
  // These are local values, relative to the parent; screenRect below gives the place on the
  // screen.
  tr.set("position", vec(t.localPosition()));
  tr.set("rotation", vec(t.localEulerAngles()));
  tr.set("scale", vec(t.localScale()));
  o.set("transform", tr);
  if (g.getComponent<platform::ui::RectTransform>() || g.getComponent<platform::ui::Canvas>()) {
    // Where the object is drawn this frame, in pixels from the screen's bottom left.
    o.set("screenRect", rectJson(platform::ui::RectTransform::rectOf(g)));
  }
  // The key textFits appears just for objects with an enabled text component, so its absence is
  // not the same as false.
  if (auto text = textPlacement(g)) {
    o.set("textFits", text->fits);
    if (text->drawn) o.set("textRect", rectJson(*text->drawn));
  }
  Json comps = Json::array();
  for (auto& c : g.components()) {
    Json cj = Json::object();
    cj.set("type", c->typeName());
    cj.set("enabled", c->enabled());
    for (auto& f : c->typeInfo().fields) {
      // A field without a save function has no JSON form and is left out.
      if (!f.save) continue;
      // A secret that is null or an empty string is written as it is, so the dump still tells a
      // set key from an unset one.
      Json value = f.save(*c);
      // Keys stay out of dump files, as they stay out of the log and the trace.
      if (f.secret && !(value.isString() && value.asString().empty()) && !value.isNull()) value = Json("***");
      cj.set(f.name, value);
    }
    comps.push(cj);
  }
  o.set("components", comps);
  Json children = Json::array();
  for (auto& ch : g.children()) children.push(dumpObject(*ch));
  o.set("children", children);
  return o;
}

Json dumpScene() {
  Json doc = Json::object();
  auto& engine = platform::Engine::current();
  doc.set("scene", engine.scene().name());
  doc.set("time", engine.time());
  Json objects = Json::array();
  for (auto& r : engine.scene().roots()) objects.push(dumpObject(*r));
  doc.set("objects", objects);
  return doc;
}

bool tap(const std::string& path) {
  auto* g = platform::Engine::current().scene().find(path);
  if (!g) {
    platform::log::error("tap: no object at '" + path + "'");
    return false;
  }
  // The centre is read once, so press and release land on the same point even if the object moves
  // between the two frames.
  glm::vec2 c = platform::ui::RectTransform::rectOf(*g).center();
  platform::input::queueTouch(0, platform::input::TouchPhase::began, c);
  platform::input::queueTouch(0, platform::input::TouchPhase::ended, c);
  return true;
}

bool drag(const std::string& path, glm::vec2 delta, double seconds) {
  auto& engine = platform::Engine::current();
  auto* g = engine.scene().find(path);
  if (!g) {
    platform::log::error("drag: no object at '" + path + "'");
    return false;
  }
  // Written as a negated comparison so that a seconds value that is not a number is refused too,
  // since such a value fails every comparison.
  if (!(seconds >= 0) || !std::isfinite(seconds) || !std::isfinite(delta.x) || !std::isfinite(delta.y)) {
    platform::log::error("drag: seconds must be a number of at least 0");
    return false;
  }
  // An engine without a fixed step has no frame length to count with, so 60 frames a second are
  // assumed.
  const double step = engine.options().fixedStep > 0 ? engine.options().fixedStep : 1.0 / 60;
  // The input step applies one event per finger and frame, so the queue plays out frame by frame.
  const int moves = std::clamp(static_cast<int>(std::ceil(seconds / step - 1e-9)), 1, 100000);
  const glm::vec2 from = platform::ui::RectTransform::rectOf(*g).center();
  using platform::input::TouchPhase;
  // With 0.5 seconds and a step of 1/60 there are 30 moves between press and release, each adding
  // 1/30 of delta. Zero seconds still gives one move, straight to the end point.
  platform::input::queueTouch(0, TouchPhase::began, from);
  for (int k = 1; k <= moves; ++k)
    platform::input::queueTouch(0, TouchPhase::moved, from + delta * (static_cast<float>(k) / static_cast<float>(moves)));
  platform::input::queueTouch(0, TouchPhase::ended, from + delta);
  return true;
}

namespace {
// The script shows the camera what it sees; the AR engine takes it from there.
platform::ar::HeadlessBackend* scriptedCamera(const char* event) {
  // Null when the run uses another camera. The callers then do nothing but return false, and the
  // log line names the event that asked.
  platform::ar::HeadlessBackend* c = platform::ar::headlessBackend();
  if (!c) platform::log::error(std::string(event) + ": the AR camera is not the scripted one");
  return c;
}
}  // namespace

bool targetResult(const std::string& name, const std::string& id, const std::optional<std::string>& metadata) {
  platform::ar::HeadlessBackend* c = scriptedCamera("target-result");
  if (c) c->searchResult(name, id, metadata);
  return c != nullptr;
}

bool targetFound(const std::string& name) {
  platform::ar::HeadlessBackend* c = scriptedCamera("target found");
  if (c) c->trackingFound(name);
  return c != nullptr;
}

bool targetLost(const std::string& name) {
  platform::ar::HeadlessBackend* c = scriptedCamera("target lost");
  if (c) c->trackingLost(name);
  return c != nullptr;
}

bool applicationPaused(bool paused) {
  platform::ar::HeadlessBackend* c = scriptedCamera(paused ? "pause" : "resume");
  if (c) {
    if (paused) c->pause();
    else c->resume();
  }
  return c != nullptr;
}

// The words are checked before the camera is asked for, so a misspelt event throws whichever
// camera runs. {"init-error", "timeout"} gives the kind initError with the error timeout.
bool recognitionEvent(const std::vector<std::string>& words) {
  using platform::ar::RecognitionStatus;
  const char* usage = "reco-event takes initialised, init-error KIND or update-error KIND";
  RecognitionStatus status;
  if (words.size() == 1 && words[0] == "initialised") {
    status.kind = RecognitionStatus::Kind::initialised;
  } else if (words.size() == 2 && (words[0] == "init-error" || words[0] == "update-error")) {
    // The names listed in the message below are kept by hand and have to follow those that this
    // lookup accepts.
    auto error = platform::ar::recognitionErrorFromName(words[1]);
    if (!error)
      throw std::runtime_error("reco-event: unknown error '" + words[1] +
                               "' (no-network, service-unavailable, refused-key, timeout, bad-frame, "
                               "unsupported-device)");
    status.kind = words[0] == "init-error" ? RecognitionStatus::Kind::initError : RecognitionStatus::Kind::updateError;
    status.error = *error;
  } else {
    throw std::runtime_error(usage);
  }
  platform::ar::HeadlessBackend* c = scriptedCamera("reco-event");
  if (c) c->recognition(status);
  return c != nullptr;
}

namespace {

// The exception becomes an error line that names the script line, because handlers run inside the
// player's guard.
double number(const std::string& s) {
  auto v = platform::text::parseNumber(s);
  if (!v) throw std::runtime_error("'" + s + "' is no number");
  return *v;
}

glm::vec2 point(const std::string& x, const std::string& y) {
  return {static_cast<float>(number(x)), static_cast<float>(number(y))};
}

// The handlers from here on index args without a check of their own when their row in
// scriptEvents() has a fixed count, because step() compares the count first. The result of tap()
// is dropped, as a failure is already in the log.
void runTap(App&, const ScriptEvent& e) { tap(e.args[0]); }

void runTouch(App&, const ScriptEvent& e) {
  using platform::input::TouchPhase;
  TouchPhase phase;
  if (e.args[0] == "began") phase = TouchPhase::began;
  else if (e.args[0] == "moved") phase = TouchPhase::moved;
  else if (e.args[0] == "ended") phase = TouchPhase::ended;
  else throw std::runtime_error("touch takes began, moved or ended");
  // The same finger 0 as in tap() and drag(), so touches scripted while a drag is still playing
  // out share its queue.
  platform::input::queueTouch(0, phase, point(e.args[1], e.args[2]));
}

void runDrag(App&, const ScriptEvent& e) { drag(e.args[0], point(e.args[1], e.args[2]), number(e.args[3])); }

void runKey(App&, const ScriptEvent& e) {
  if (e.args[0] != "back") throw std::runtime_error("key takes back");
  platform::input::queueBackKey();
}

void runPushToken(App&, const ScriptEvent& e) { platform::system::deliverPushToken(e.args[0], e.args[1]); }

void runNetwork(App&, const ScriptEvent& e) {
  const std::string& k = e.args[0];
  if (k == "wifi") platform::net::setOverride(platform::net::Reachability::localNetwork);
  else if (k == "carrier") platform::net::setOverride(platform::net::Reachability::carrierData);
  else if (k == "none") platform::net::setOverride(platform::net::Reachability::notReachable);
  else throw std::runtime_error("network takes wifi, carrier or none");
}

// What the scripted AR camera sees; the AR engine hands it to the scan screen.
void runTargetResult(App&, const ScriptEvent& e) {
  std::optional<std::string> metadata;
  // The event takes exactly three words, so "-" fills the place of the file when the result is to
  // carry no metadata.
  if (e.args[2] != "-") {
    metadata = platform::files::readAllText(e.args[2]);
    if (!metadata) throw std::runtime_error("cannot read the metadata file " + e.args[2]);
  }
  targetResult(e.args[0], e.args[1], metadata);
}

void runTarget(App&, const ScriptEvent& e) {
  if (e.args[0] == "found") targetFound(e.args[1]);
  else if (e.args[0] == "lost") targetLost(e.args[1]);
  else throw std::runtime_error("target takes found or lost");
}

// The recognition service's own state: ready, failed to start, a frame's request failed.
void runRecoEvent(App&, const ScriptEvent& e) { recognitionEvent(e.args); }

// The application leaves the foreground and comes back (the AR camera closes and reopens).
void runPause(App&, const ScriptEvent&) { applicationPaused(true); }
void runResume(App&, const ScriptEvent&) { applicationPaused(false); }

void runScreenshot(App& app, const ScriptEvent& e) { app.screenshot(e.args[0]); }

void runLocation(App& app, const ScriptEvent& e) {
  using namespace platform::location;
  // The cast gives null when this run installed another location service, which a script cannot
  // steer.
  auto* scripted = dynamic_cast<ScriptedBackend*>(&backend());
  if (!scripted) throw std::runtime_error("the location service is not scripted in this run");
  const char* usage = "location takes off, waiting, failing or fix LAT LON [ALT ACCURACY]";
  if (e.args.empty()) throw std::runtime_error(usage);
  // Starts from the defaults for each event, so a fix without altitude and accuracy does not
  // inherit them from an earlier one.
  Script s;
  // The word count is part of each match: "fix 10 20" has three words and "fix 10 20 5 3" has
  // five, while a fix with four words falls through to the usage error.
  const std::string& what = e.args[0];
  if (what == "off" && e.args.size() == 1) {
    s.enabled = false;
  } else if (what == "waiting" && e.args.size() == 1) {
    s.enabled = true;  // stays initialising
  } else if (what == "failing" && e.args.size() == 1) {
    s.enabled = true;
    s.steps = {{0.0, Status::failed}};
  } else if (what == "fix" && (e.args.size() == 3 || e.args.size() == 5)) {
    s.enabled = true;
    s.steps = {{0.0, Status::running}};
    s.reading.latitude = static_cast<float>(number(e.args[1]));
    s.reading.longitude = static_cast<float>(number(e.args[2]));
    if (e.args.size() == 5) {
      s.reading.altitude = static_cast<float>(number(e.args[3]));
      s.reading.horizontalAccuracy = static_cast<float>(number(e.args[4]));
    }
    // Taken from the app's clock, which is the clock the script's own times refer to.
    s.reading.timestamp = app.engine().time();
  } else {
    throw std::runtime_error(usage);
  }
  scripted->setScript(s);
}

// Runs in the input step before the frame's input is applied, so a tap queued just before it does
// not show in the dump yet.
void runDump(App&, const ScriptEvent& e) {
  if (!platform::files::writeAllText(e.args[0], dumpScene().dump(2) + "\n"))
    throw std::runtime_error("cannot write " + e.args[0]);
}

void runQuit(App&, const ScriptEvent&) { platform::system::quit(); }

}  // namespace

const std::vector<ScriptEventKind>& scriptEvents() {
  // The count in a row must cover every argument its function indexes; a row with -1 needs a
  // function that checks the words itself.
  static const std::vector<ScriptEventKind> events = {
      {"tap", 1, runTap},
      {"touch", 3, runTouch},
      {"drag", 4, runDrag},
      {"key", 1, runKey},
      {"push-token", 2, runPushToken},
      {"network", 1, runNetwork},
      {"target-result", 3, runTargetResult},
      {"target", 2, runTarget},
      {"reco-event", -1, runRecoEvent},
      {"pause", 0, runPause},
      {"resume", 0, runResume},
      {"screenshot", 1, runScreenshot},
      {"location", -1, runLocation},
      {"dump", 1, runDump},
      {"quit", 0, runQuit},
  };
  return events;
}

void addScriptEvents(ScriptPlayer& player, App& app) {
  // The handler keeps a reference to the app but its own copy of the function pointer, so the app
  // has to outlive the player's last step.
  for (const ScriptEventKind& kind : scriptEvents())
    player.on(std::string(kind.name), [&app, run = kind.run](const ScriptEvent& e) { run(app, e); }, kind.argCount);
}

}  // namespace qiro
