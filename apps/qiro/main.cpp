// qiro: runs the app, headless (virtual clock, recorded system calls) or on the desktop.
#include "platform/text/numbers.h"
#include "apps/qiro/app.h"
#include "apps/qiro/automation.h"

#include "platform/files/files.h"
#include "platform/render/frame_stats.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/system/system.h"

#include <algorithm>
#include <filesystem>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printed by help() on stdout and by usage() on stderr. A new option needs an entry here, one in
// kOptions and a branch in parse().
const char* kUsage =
    "usage: qiro [--headless] [--scene NAME] [--data-dir DIR] [--cache-dir DIR] [--assets DIR]\n"
    "            [--scenes DIR] [--api-endpoint URL] [--network wifi|carrier|none] [--seconds S]\n"
    "            [--step DT] [--screen WxH] [--script FILE] [--trace FILE]\n"
    "            [--screenshot-at T:FILE]... [--no-pictures] [--no-torch] [--frame-log FILE]\n"
    "            [--camera scripted|webcam[:N]|FILE|synthetic:IMAGE[:SEED]] [--recognition URL|embedded:DIR]\n"
    "            [--intrinsics FX,FY,CX,CY|@FILE] [--track IMAGE[=NAME[,WIDTH_M]]]... [--pose-log FILE]\n"
    "            [--set [OBJECT/PATH:]Component.field=VALUE]... [--version] [--help]\n";

struct Options {
  // Off by default, unlike in AppOptions; main() turns it on when there is no display.
  bool headless = false;
  bool pictures = true;
  bool torch = true;
  bool help = false;
  std::string frameLog;
  std::string scene = "Splash";
  std::string dataDir, cacheDir, assetsDir, scenesDir, apiEndpoint, network, script, trace;
  // Empty means to run until quit, which differs from 0: that ends the run after its first frame.
  std::optional<double> seconds;
  double step = 1.0 / 60;
  int width = 720, height = 1280;
  std::vector<std::string> sets;
  // Pairs of app time and file name, which main() turns into script events.
  std::vector<std::pair<double, std::string>> screenshots;
  std::string camera, intrinsics, poseLog, recognition;
  std::vector<std::string> tracks;
};

// Shown by help() alone, after the short usage. The exit codes in its last line have to agree with
// usage() and with what main() returns.
const char* kOptions =
    "\n"
    "Runs the app: the start-up screen, menu, scanner and the other screens, headless (virtual\n"
    "clock, system calls recorded in the trace) or in a desktop window.\n"
    "\n"
    "options:\n"
    "  --headless               virtual clock with a fixed step; on when there is no display\n"
    "  --scene NAME             the first scene (default Splash; the scenes are listed below)\n"
    "  --data-dir DIR           persistent data: preferences, caches, screenshots\n"
    "                           (default $XDG_DATA_HOME/qiro or ~/.local/share/qiro)\n"
    "  --cache-dir DIR          temporary cache folder (default DATA-DIR/cache)\n"
    "  --assets DIR             settings.json, fonts, shaders (default the source tree's assets/)\n"
    "  --scenes DIR             layout data, one NAME.json per scene (default the source tree's scenes/)\n"
    "  --api-endpoint URL       the content server's API base URL (default from settings.json)\n"
    "  --network K              the network the app sees: wifi, carrier or none (default: asked of\n"
    "                           NetworkManager; carrier when it cannot tell)\n"
    "  --seconds S              run length on the app clock (default: until quit)\n"
    "  --step DT                frame duration of the headless clock, in (0, 1] (default 1/60)\n"
    "  --screen WxH             screen size in pixels (default 720x1280); in a window its\n"
    "                           aspect: the window opens at the largest such size that fits the\n"
    "                           display, and the screen follows when it is resized\n"
    "  --script FILE            automation script: lines \"TIME EVENT ARGS...\" (see the README)\n"
    "  --trace FILE             writes the trace: lines \"TIME KIND DETAILS\"\n"
    "  --screenshot-at T:FILE   writes the screen as PNG at app time T (repeatable)\n"
    "  --no-pictures            no graphics device: nothing is drawn, screenshots are refused\n"
    "  --no-torch               headless: the camera has no torch\n"
    "  --frame-log FILE         CSV per frame: frame,time,logic_ms,render_ms,upload_bytes,draws\n"
    "  --camera SOURCE          the AR camera: scripted (default: the script says what it sees), a\n"
    "                           webcam, a video FILE, or a synthetic view of an IMAGE\n"
    "  --intrinsics FX,FY,CX,CY|@FILE   the camera's intrinsics for pose estimation\n"
    "  --track IMAGE[=NAME[,WIDTH_M]]   an image target the device camera tracks (repeatable)\n"
    "  --pose-log FILE          writes the tracked poses\n"
    "  --recognition URL|embedded:DIR   the recognition service's base URL, or a target folder\n"
    "                           searched in process (default: the configured service)\n"
    "  --set [OBJECT/PATH:]Component.field=VALUE\n"
    "                           overrides a layout field when a scene with that component loads\n"
    "                           (repeatable; VALUE is JSON when it parses as JSON, else a text)\n"
    "  --version                prints the version and exits\n"
    "  --help, -h               prints this help and exits\n"
    "\n"
    "exit codes: 0 done, 1 the first scene is unknown, 2 bad options or a bad script\n";

// The scenes of a layout folder: the names of its NAME.json files, sorted.
std::vector<std::string> scenesIn(const std::string& dir) {
  std::vector<std::string> names;
  // With an error code the iterator does not throw for a folder that cannot be opened; the list is
  // then empty and help() prints "(none)".
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // The stem is the name that --scene takes: "Splash.json" is listed as "Splash".
    if (entry.is_regular_file(ec) && entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  // A directory is read in no particular order, so the names are sorted to keep the help text
  // steady.
  std::sort(names.begin(), names.end());
  return names;
}

[[noreturn]] void help(const std::string& scenesDir) {
  std::fputs(kUsage, stdout);
  std::fputs(kOptions, stdout);
  // Help ends the process before an App exists, so the default folder is worked out here.
  const std::string dir = scenesDir.empty() ? qiro::sourceDir() + "/scenes" : scenesDir;
  std::printf("\nscenes in %s:\n", dir.c_str());
  const auto names = scenesIn(dir);
  if (names.empty()) std::printf("  (none)\n");
  for (const auto& name : names) std::printf("  %s\n", name.c_str());
  std::exit(0);
}

// Never returns, and the checks in this file count on that: they go on without an else branch, as
// if the bad value could not get past them. std::exit does not destroy the locals of main().
[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "qiro: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// Leaves out untouched when the text is no number, so a caller's default survives a failed parse.
bool parseDouble(const std::string& s, double& out) {
  auto n = platform::text::parseNumber(s);
  if (n) out = *n;
  return n.has_value();
}

// Reads the words from left to right. A single-valued option given twice keeps its last value,
// while --set, --track and --screenshot-at collect theirs.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i past the value, so the loop does not read it as an option. The next word is taken
    // whatever it looks like, even when it starts with "--".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--headless") o.headless = true;
    else if (a == "--scene") o.scene = value();
    else if (a == "--data-dir") o.dataDir = value();
    else if (a == "--cache-dir") o.cacheDir = value();
    else if (a == "--assets") o.assetsDir = value();
    else if (a == "--scenes") o.scenesDir = value();
    else if (a == "--api-endpoint") o.apiEndpoint = value();
    else if (a == "--network") {
      o.network = value();
      if (o.network != "wifi" && o.network != "carrier" && o.network != "none")
        usage("--network takes wifi, carrier or none");
    } else if (a == "--seconds") {
      // Left without a value because it is read only after parseDouble() has filled it; the ||
      // stops at a failed parse.
      double s;
      if (!parseDouble(value(), s) || s < 0) usage("--seconds takes a number of seconds");
      o.seconds = s;
    } else if (a == "--step") {
      if (!parseDouble(value(), o.step) || o.step <= 0 || o.step > 1) usage("--step takes a duration in (0, 1]");
    } else if (a == "--screen") {
      std::string v = value();
      // Splits at the first 'x': "720x1280" gives 720 and 1280. Both sides go through
      // parseDouble(), so a missing side is refused like any other bad number.
      auto x = v.find('x');
      double w = 0, h = 0;
      if (x == std::string::npos || !parseDouble(v.substr(0, x), w) || !parseDouble(v.substr(x + 1), h) || w < 1 ||
          h < 1 || w > 16384 || h > 16384)
        usage("--screen takes WIDTHxHEIGHT");
      // Fractions are cut off, so 720.9 becomes 720. The lower bound of 1 above keeps the result
      // from reaching 0.
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (a == "--screenshot-at") {
      std::string v = value();
      // Only the first colon separates, so the file name may contain more of them:
      // "2.5:out/a:b.png" is time 2.5 and file "out/a:b.png". An empty file name is refused.
      auto colon = v.find(':');
      double t = 0;
      if (colon == std::string::npos || !parseDouble(v.substr(0, colon), t) || t < 0 || colon + 1 == v.size())
        usage("--screenshot-at takes TIME:FILE");
      o.screenshots.emplace_back(t, v.substr(colon + 1));
    } else if (a == "--script") o.script = value();
    else if (a == "--trace") o.trace = value();
    else if (a == "--set") o.sets.push_back(value());
    else if (a == "--no-pictures") o.pictures = false;
    else if (a == "--no-torch") o.torch = false;
    else if (a == "--frame-log") o.frameLog = value();
    else if (a == "--camera") o.camera = value();
    else if (a == "--intrinsics") o.intrinsics = value();
    else if (a == "--track") o.tracks.push_back(value());
    else if (a == "--pose-log") o.poseLog = value();
    else if (a == "--recognition") o.recognition = value();
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") {
      // Ends at once, so options after --version are not looked at, whereas --help waits until all
      // of them are read.
      std::printf("qiro %s\n", platform::system::appVersion().c_str());
      std::exit(0);
    } else usage("unknown option " + a);
  }
  // After every option, so that the list shows the scenes of a --scenes given after --help.
  if (o.help) help(o.scenesDir);
  if (!o.scenesDir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(o.scenesDir, ec)) usage("--scenes " + o.scenesDir + ": no such folder");
  }
  return o;
}

// A variable that is set but empty counts as not set. With neither of the two, the data goes into
// a folder below the current directory.
std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/qiro";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/qiro";
  return "qiro-data";
}

}  // namespace

// The order of the steps matters. The trace is opened before the App is built, so that messages
// from its construction are caught; overrides and script are in place before start() loads the
// first scene, because overrides act when a scene loads and the script may have events for the
// very first frame.
int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (!o.headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "qiro: no display; running headless\n");
    o.headless = true;
  }

  // Declared before the app and so destroyed after it: the sink holds a plain pointer to this
  // stream, and the app may still write trace lines while it is torn down.
  std::unique_ptr<std::ofstream> traceFile;
  if (!o.trace.empty()) {
    traceFile = std::make_unique<std::ofstream>(o.trace, std::ios::trunc);
    if (!*traceFile) usage("cannot write the trace file " + o.trace);
    platform::trace::setSink([f = traceFile.get()](double t, std::string_view kind, std::string_view details) {
      *f << platform::trace::formatLine(t, kind, details) << '\n';
      // Flushed after each line, so the trace is complete even when usage() ends the process
      // without destroying the stream.
      f->flush();
    });
    // Log messages go into the trace as well, quoted so that each stays on one line of the "TIME
    // KIND DETAILS" format.
    platform::log::setSink([](platform::log::Level l, std::string_view text) {
      std::string oneLine(text);
      platform::trace::emit(platform::trace::kind::log, std::string(platform::log::levelName(l)) + " " + platform::trace::quote(oneLine));
    });
  }

  qiro::AppOptions ao;
  // The data folder is the one folder given its default here; the others are passed on empty,
  // which asks the App for its own defaults.
  ao.dataDir = o.dataDir.empty() ? defaultDataDir() : o.dataDir;
  ao.cacheDir = o.cacheDir;
  ao.assetsDir = o.assetsDir;
  ao.scenesDir = o.scenesDir;
  ao.apiEndpoint = o.apiEndpoint;
  ao.network = o.network;
  ao.headless = o.headless;
  ao.step = o.step;
  ao.screenWidth = o.width;
  ao.screenHeight = o.height;
  ao.graphics = o.pictures;
  ao.torch = o.torch;
  ao.camera = o.camera;
  ao.intrinsics = o.intrinsics;
  ao.tracks = o.tracks;
  ao.poseLog = o.poseLog;
  ao.recognition = o.recognition;
  qiro::App app(ao);
  platform::Engine& engine = app.engine();

  // An override that cannot be parsed ends the run here, before any scene is loaded.
  for (auto& s : o.sets) {
    std::string error;
    auto ov = platform::FieldOverride::parse(s, &error);
    if (!ov) usage("--set " + s + ": " + error);
    engine.scenes().addOverride(*ov);
  }

  qiro::ScriptPlayer player;
  // Must come before player.parse(), which refuses every event name that is not registered yet.
  qiro::addScriptEvents(player, app);

  std::vector<qiro::ScriptEvent> events;
  if (!o.script.empty()) {
    auto text = platform::files::readAllText(o.script);
    if (!text) usage("cannot read the script " + o.script);
    // A malformed script is treated like a bad option: the message with its script line goes to
    // stderr and the exit code is 2.
    try {
      events = player.parse(*text);
    } catch (const std::exception& e) {
      usage(e.what());
    }
  }
  // --screenshot-at is the same as a script's screenshot event at that time.
  for (auto& [t, file] : o.screenshots) events.push_back({t, "screenshot", {file}, 0});
  // The screenshots were added at the end, out of order, and step() needs the list sorted by time.
  // As the sort is stable, a screenshot at the same time as a script event comes after it, so a
  // tap at 2.0 is queued before the picture asked for at 2.0.
  std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.time < b.time; });
  player.load(std::move(events));
  // The script runs before the input step applies what it queued.
  app.setBeforeInput([&] { player.step(engine.time()); });

  // One row per frame, so that a slow frame can be found and told apart: logic or drawing.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frameLog(nullptr, &std::fclose);
  if (!o.frameLog.empty()) {
    // The unique_ptr closes the file on every return from main(), also when the first scene is
    // unknown.
    frameLog.reset(std::fopen(o.frameLog.c_str(), "w"));
    if (!frameLog) usage("cannot write the frame log " + o.frameLog);
    std::fputs("frame,time,logic_ms,render_ms,upload_bytes,draws\n", frameLog.get());
  }
  auto runFrame = [&] {
    engine.frame();
    // The frame itself has run by now; without a frame log there is nothing more to do.
    if (!frameLog) return;
    // Logic time is what remains of the frame after drawing: a frame of 16 ms with 5.5 ms of
    // drawing is written as 10.5 and 5.5. The floor of 0 in the row keeps a small timing
    // difference from showing up as a negative number.
    const auto& t = engine.lastFrameTimes();
    const auto drawn = platform::render::takeFrameStats();
    std::fprintf(frameLog.get(), "%llu,%.6f,%.3f,%.3f,%llu,%llu\n",
                 static_cast<unsigned long long>(engine.frameCount()), engine.time(),
                 std::max(0.0, t.frameMs - t.renderMs), t.renderMs,
                 static_cast<unsigned long long>(drawn.uploadBytes), static_cast<unsigned long long>(drawn.draws));
  };

  // Nothing has run yet when the scene is unknown; App::start() has already logged why, so the
  // exit code is enough.
  if (!app.start(o.scene)) return 1;
  if (o.seconds) {
    // As Engine::runFor: frames until the app clock reaches the run length, or quit.
    while (!engine.quitRequested()) {
      runFrame();
      // Tested after the frame, so even --seconds 0 runs one. The 1e-9 keeps a clock that rounding
      // left just short of the run length from adding another frame.
      if (engine.time() + 1e-9 >= *o.seconds) break;
    }
  } else {
    while (!engine.quitRequested()) runFrame();
  }
  // A --set that matched nothing is most likely a typing error; say so rather than stay silent.
  for (const auto& ov : engine.scenes().overrides()) {
    // applied counts the uses of an override, so any value above 0 means that it matched at least
    // once. The check has to wait for the end of the run, since a scene loaded late may be the one
    // it was meant for.
    if (ov.applied > 0) continue;
    platform::log::warning("--set " + (ov.objectPath.empty() ? "" : ov.objectPath + ":") + ov.component + "." +
                           ov.field + ": no " + ov.component +
                           (ov.objectPath.empty() ? "" : " at " + ov.objectPath) + " in any scene this run loaded");
  }
  return 0;
}
