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

#include <algorithm>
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

const char* kUsage =
    "usage: qiro [--headless] [--scene NAME] [--data-dir DIR] [--cache-dir DIR] [--assets DIR]\n"
    "            [--scenes DIR] [--api-endpoint URL] [--network wifi|carrier|none] [--seconds S]\n"
    "            [--step DT] [--screen WxH] [--script FILE] [--trace FILE]\n"
    "            [--screenshot-at T:FILE]... [--no-pictures] [--no-torch] [--frame-log FILE]\n"
    "            [--camera scripted|webcam[:N]|FILE|synthetic:IMAGE[:SEED]] [--recognition URL|embedded:DIR]\n"
    "            [--intrinsics FX,FY,CX,CY|@FILE] [--track IMAGE[=NAME[,WIDTH_M]]]... [--pose-log FILE]\n"
    "            [--set [OBJECT/PATH:]Component.field=VALUE]...\n";

struct Options {
  bool headless = false;
  bool pictures = true;
  bool torch = true;
  std::string frameLog;
  std::string scene = "Splash";
  std::string dataDir, cacheDir, assetsDir, scenesDir, apiEndpoint, network, script, trace;
  std::optional<double> seconds;
  double step = 1.0 / 60;
  int width = 720, height = 1280;
  std::vector<std::string> sets;
  std::vector<std::pair<double, std::string>> screenshots;
  std::string camera, intrinsics, poseLog, recognition;
  std::vector<std::string> tracks;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "qiro: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

bool parseDouble(const std::string& s, double& out) {
  auto n = platform::text::parseNumber(s);
  if (n) out = *n;
  return n.has_value();
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
      double s;
      if (!parseDouble(value(), s) || s < 0) usage("--seconds takes a number of seconds");
      o.seconds = s;
    } else if (a == "--step") {
      if (!parseDouble(value(), o.step) || o.step <= 0 || o.step > 1) usage("--step takes a duration in (0, 1]");
    } else if (a == "--screen") {
      std::string v = value();
      auto x = v.find('x');
      double w = 0, h = 0;
      if (x == std::string::npos || !parseDouble(v.substr(0, x), w) || !parseDouble(v.substr(x + 1), h) || w < 1 ||
          h < 1 || w > 16384 || h > 16384)
        usage("--screen takes WIDTHxHEIGHT");
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (a == "--screenshot-at") {
      std::string v = value();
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
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else usage("unknown option " + a);
  }
  return o;
}

std::string defaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/qiro";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/qiro";
  return "qiro-data";
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (!o.headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "qiro: no display; running headless\n");
    o.headless = true;
  }

  std::unique_ptr<std::ofstream> traceFile;
  if (!o.trace.empty()) {
    traceFile = std::make_unique<std::ofstream>(o.trace, std::ios::trunc);
    if (!*traceFile) usage("cannot write the trace file " + o.trace);
    platform::trace::setSink([f = traceFile.get()](double t, std::string_view kind, std::string_view details) {
      *f << platform::trace::formatLine(t, kind, details) << '\n';
      f->flush();
    });
    platform::log::setSink([](platform::log::Level l, std::string_view text) {
      std::string oneLine(text);
      platform::trace::emit(platform::trace::kind::log, std::string(platform::log::levelName(l)) + " " + platform::trace::quote(oneLine));
    });
  }

  qiro::AppOptions ao;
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

  for (auto& s : o.sets) {
    std::string error;
    auto ov = platform::FieldOverride::parse(s, &error);
    if (!ov) usage("--set " + s + ": " + error);
    engine.scenes().addOverride(*ov);
  }

  qiro::ScriptPlayer player;
  qiro::addScriptEvents(player, app);

  std::vector<qiro::ScriptEvent> events;
  if (!o.script.empty()) {
    auto text = platform::files::readAllText(o.script);
    if (!text) usage("cannot read the script " + o.script);
    try {
      events = player.parse(*text);
    } catch (const std::exception& e) {
      usage(e.what());
    }
  }
  // --screenshot-at is the same as a script's screenshot event at that time.
  for (auto& [t, file] : o.screenshots) events.push_back({t, "screenshot", {file}, 0});
  std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.time < b.time; });
  player.load(std::move(events));
  // The script runs before the input step applies what it queued.
  app.setBeforeInput([&] { player.step(engine.time()); });

  // One row per frame, so that a slow frame can be found and told apart: logic or drawing.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frameLog(nullptr, &std::fclose);
  if (!o.frameLog.empty()) {
    frameLog.reset(std::fopen(o.frameLog.c_str(), "w"));
    if (!frameLog) usage("cannot write the frame log " + o.frameLog);
    std::fputs("frame,time,logic_ms,render_ms,upload_bytes,draws\n", frameLog.get());
  }
  auto runFrame = [&] {
    engine.frame();
    if (!frameLog) return;
    const auto& t = engine.lastFrameTimes();
    const auto drawn = platform::render::takeFrameStats();
    std::fprintf(frameLog.get(), "%llu,%.6f,%.3f,%.3f,%llu,%llu\n",
                 static_cast<unsigned long long>(engine.frameCount()), engine.time(),
                 std::max(0.0, t.frameMs - t.renderMs), t.renderMs,
                 static_cast<unsigned long long>(drawn.uploadBytes), static_cast<unsigned long long>(drawn.draws));
  };

  if (!app.start(o.scene)) return 1;
  if (o.seconds) {
    // As Engine::runFor: frames until the app clock reaches the run length, or quit.
    while (!engine.quitRequested()) {
      runFrame();
      if (engine.time() + 1e-9 >= *o.seconds) break;
    }
  } else {
    while (!engine.quitRequested()) runFrame();
  }
  return 0;
}
