// qiro-bench: whole-app measurements of the frame budget, each next to a baseline measured in the
// same run, so that the figures compare across machines and noisy runs.
//
//   taskset -c 0 build/release/bench/qiro-bench [screens|lists|bundles|video|all]
//
// Prints Markdown table rows (bench/README.md has the tables and what each column means).
#include "apps/qiro/app.h"
#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/bundle_data.h"
#include "platform/bundles/bundle_request.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/bundles/loaded_bundle.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"
#include "platform/media/video_decoder.h"
#include "platform/media/video_upload.h"
#include "platform/render/ui_painter.h"
#include "platform/render/device.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"
#include "platform/render/renderer.h"
#include "platform/render/frame_stats.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "tests/support/fault_server.h"

#include <glm/gtc/matrix_transform.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the steady clock, so a change of the system time cannot bend a reading, and keeps
// fractions of a millisecond.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts its own copy, so the caller's samples stay in the order they were taken. With an even
// count it returns the upper of the two middle values: for 300 samples that is index 150 after
// sorting. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The baseline: a fixed piece of integer work, timed as the median of a few runs (milliseconds).
double referenceMs() {
  std::vector<double> runs;
  for (int r = 0; r < 9; ++r) {
    auto t = Clock::now();
    // The volatile variable forces a real load and store on every step; without it the compiler
    // could drop the loop, since nothing reads the result. The unsigned product wraps on overflow,
    // which is well defined.
    volatile std::uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 2'000'000; ++i) h = (h ^ static_cast<std::uint64_t>(i)) * 1099511628211ull;
    runs.push_back(msSince(t));
  }
  // With nine runs this is the fifth fastest, so a few runs disturbed by other processes do not
  // move the baseline.
  return median(runs);
}

// Creates the directory on the first call and returns the same path afterwards. The process id in
// the name keeps runs at the same time apart. The static is set before bundles() forks, so a child
// would still get its parent's directory. main() removes it at the end.
fs::path scratch() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qiro-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Peak resident memory in kB since the last reset (Linux: /proc/self/clear_refs 5).
long statusKb(const char* key) {
  // The key must include its colon, as in "VmRSS:", because the number is read right after it.
  // atol skips the blanks and stops before the unit. A missing key or an unreadable file gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return 0;
}
// Sets the kernel's peak (VmHWM) back to the current resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset has been written before the caller
// goes on. A failed write is silent.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Builds the feed's JSON by hand. Ids and thumbnail names count from 1 (t1.png, t2.png), and
// lists() relies on those names when it fills the cache. The comma goes before each row but the
// first, so 0 rows still give a valid empty array.
std::string feedOf(int rows, const std::string& pictureBase) {
  std::string out = "{\"message\":{\"ann\":[";
  for (int i = 0; i < rows; ++i) {
    if (i) out += ",";
    out += "{\"Annoucement\":{\"id\":" + std::to_string(i + 1) + ",\"title\":\"Announcement " + std::to_string(i + 1) +
           "\",\"content\":\"A longer text that does not fit on one line of the row and is shortened with an ellipsis "
           "at its end, as the list shows it.\",\"thumbnail\":\"" +
           pictureBase + "/t" + std::to_string(i + 1) + ".png\",\"contentImage\":null,\"created_on\":\"2026-01-02 "
           "03:04:05\",\"published\":1}}";
  }
  return out + "]}}";
}

// The settings shared by the screen and list measurements. Both run headless; pictures decides
// whether graphics are on, so screens() can measure logic without them.
qiro::AppOptions appOptions(const fs::path& data, bool pictures, const std::string& endpoint) {
  qiro::AppOptions o;
  o.dataDir = data.string();
  o.apiEndpoint = endpoint;
  o.headless = true;
  o.graphics = pictures;
  o.networkWaitSeconds = 0.5;
  return o;
}

// ---- logic per frame per screen ----------------------------------------------------------------

void screens(double ref) {
  // Declared outside the loop, so it outlives each App that talks to it. Its feed route is set
  // again for each screen, before that screen's App exists.
  testsupport::FaultServer server;
  std::printf("\n### Logic per frame per screen (no pictures; median of 300 frames after 2 s)\n\n");
  std::printf("| screen | logic us/frame | ratio to reference |\n|---|---|---|\n");
  platform::log::setStderr(false);
  struct Screen {
    const char* scene;
    int rows;  // of the announcements feed
  } screens[] = {{"Splash", 0},  {"MainMenu", 0}, {"HowToUse", 0}, {"Settings", 0},
                 {"WhatsNew", 50}, {"WhatsNew", 1000}, {"ScanIt", 0},  {"Location", 0}};
  for (const Screen& screen : screens) {
    const std::string scene = screen.scene;
    server.route("/vopa/qiro/api/annoucements/listann", {.status = 200, .body = feedOf(screen.rows, "http://127.0.0.1:9/img")});
    // The row count is part of the name because WhatsNew runs twice; with a shared directory the
    // second run could start from data left by the first.
    fs::path data = scratch() / ("screens-" + scene + "-" + std::to_string(screen.rows));
    qiro::App app(appOptions(data, false, server.url("/vopa/qiro")));
    // Raises the splash timeout far above the 2 s of warm-up and the 300 measured frames, so that
    // the screen does not move on while it is being measured. The override has to be in place
    // before start() loads the scene.
    if (scene == "Splash") app.engine().scenes().addOverride(*platform::FieldOverride::parse("splashController.timeoutSec=1000"));
    app.start(scene);
    // Loading and the feed's arrival belong to this warm-up; its frames are not sampled.
    app.engine().runFor(2.0);
    std::vector<double> logic;
    for (int i = 0; i < 300; ++i) {
      app.engine().frame();
      const auto& t = app.engine().lastFrameTimes();
      // What remains of the frame after rendering counts as logic.
      logic.push_back(t.frameMs - t.renderMs);
    }
    // The samples are in milliseconds and the column is in microseconds, so the ratio below
    // divides by 1000 again before it divides by the reference. A median of 0.05 ms with a 5 ms
    // reference prints 50.0 and 0.0100.
    const double us = median(logic) * 1000.0;
    const std::string label = scene == "WhatsNew" ? scene + " (" + (screen.rows == 1000 ? std::string("1,000") : std::to_string(screen.rows)) + " rows)" : scene;
    std::printf("| %s | %.1f | %.4f |\n", label.c_str(), us, us / 1000.0 / ref);
  }
  platform::log::setStderr(true);
}

// ---- lists -------------------------------------------------------------------------------------

void lists(double ref) {
  std::printf("\n### Announcement list with cached thumbnails (pictures on, 720x1280)\n\n");
  std::printf("| rows | frame ms (median) | ratio to 10 rows | render ms (median) | first frame after the feed ms | its logic ms | "
              "its render ms | longest frame ms | its logic ms | upload bytes/frame | draws/frame |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  platform::log::setStderr(false);
  // The divisor of the ratio column, set by the 10-row pass. That pass therefore has to stay first
  // in the loop.
  double tenRows = 0;
  for (int rows : {10, 100, 1000}) {
    testsupport::FaultServer server;
    const std::string pictures = "http://127.0.0.1:9/img";
    server.route("/vopa/qiro/api/annoucements/listann", {.status = 200, .body = feedOf(rows, pictures)});
    fs::path data = scratch() / ("list-" + std::to_string(rows));
    // The thumbnails are written before the App exists, so the directory must be made here.
    fs::create_directories(data);
    // Every thumbnail already in the image cache, as on a later visit.
    auto png = platform::images::encodePng(platform::Bitmap::filled(96, 96, platform::Bitmap::RGBA32, {30, 90, 200, 255}));
    // The names repeat the last part of the thumbnail URLs that feedOf() builds, counted from 1.
    // If either side changes its naming, the pictures are no longer found in the cache.
    for (int i = 1; i <= rows; ++i)
      std::ofstream(data / ("t" + std::to_string(i) + ".png"), std::ios::binary)
          .write(reinterpret_cast<const char*>(png.value->data()), static_cast<std::streamsize>(png.value->size()));
    auto o = appOptions(data, true, server.url("/vopa/qiro"));
    o.pictureWaitSeconds = 0;  // the frames go on while the worker decodes, as on a device
    qiro::App app(o);
    app.start("WhatsNew");
    std::vector<double> frames, renders;
    // -1 means that the rows have not been seen yet. If they do not appear within the 600 frames,
    // the table shows -1.0 in these three columns.
    double firstAfterFeed = -1, firstLogic = -1, firstRender = -1;
    for (int i = 0; i < 600; ++i) {
      app.engine().frame();
      const auto& times = app.engine().lastFrameTimes();
      frames.push_back(times.frameMs);
      renders.push_back(times.renderMs);
      // The search runs after the frame's times were taken, so its cost is not in them, and it
      // stops once the rows have been found.
      if (firstAfterFeed < 0) {
        // The rows are under the scroll view's content; the first frame that has them is the feed's.
        bool rowsThere = false;
        // The first row is recognised by its object name, "1". The check depends on no other
        // object of the scene having that name.
        app.engine().scene().forEach([&](platform::GameObject& g) { rowsThere = rowsThere || g.name() == "1"; });
        if (rowsThere) {
          firstAfterFeed = times.frameMs;
          firstLogic = times.frameMs - times.renderMs;
          firstRender = times.renderMs;
        }
      }
    }
    // Only the last 200 of the 600 frames go into the medians, so the first 400 can absorb loading
    // and thumbnail decoding.
    std::vector<double> steady(frames.end() - 200, frames.end());
    std::vector<double> steadyRender(renders.end() - 200, renders.end());
    // The result is dropped on purpose: taking the statistics here clears what the 600 frames
    // above have gathered, so that the first sample below covers a single frame.
    platform::render::takeFrameStats();
    std::uint64_t bytes = 0, draws = 0;
    for (int i = 0; i < 20; ++i) {
      app.engine().frame();
      auto s = platform::render::takeFrameStats();
      bytes += s.uploadBytes;
      draws += s.draws;
    }
    const double frame = median(steady);
    // Stored before the row is printed, so the 10-row line shows a ratio of 1.00.
    if (rows == 10) tenRows = frame;
    // The very first frame is left out of the search. The index is still counted from
    // frames.begin(), because renders holds the same frame at the same position.
    const auto longest = std::max_element(frames.begin() + 1, frames.end());
    const double longestLogic = *longest - renders[static_cast<std::size_t>(longest - frames.begin())];
    // The two averages over 20 frames are whole-number divisions and round down: 50 draws in all
    // print as 2.
    std::printf("| %d | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f | %llu | %llu |\n", rows, frame,
                frame / tenRows, median(steadyRender), firstAfterFeed, firstLogic, firstRender, *longest, longestLogic,
                static_cast<unsigned long long>(bytes / 20), static_cast<unsigned long long>(draws / 20));
  }
  std::printf("\nreference work: %.2f ms\n", ref);
  platform::log::setStderr(true);
}

// ---- bundles -----------------------------------------------------------------------------------

platform::bundles::BundleData bundleOf(std::size_t meshBytes, int nodes) {
  using namespace platform::bundles;
  BundleData d;
  Material m;
  m.name = "look";
  d.materials.push_back(m);
  // One mesh of about meshBytes (positions, normals, uvs: 32 bytes a vertex; 12 bytes a triangle).
  Mesh mesh;
  mesh.name = "body";
  Primitive p;
  p.material = 0;
  // The size is approximate, and the table prints the size of the written file instead. 1 MiB / 44
  // gives 23,831 vertices. The lower bound of 3 keeps at least one triangle.
  const std::size_t vertices = std::max<std::size_t>(3, meshBytes / 44);
  for (std::size_t i = 0; i < vertices; ++i) {
    float a = static_cast<float>(i) * 0.001f;
    p.positions.push_back({std::cos(a), std::sin(a), a * 0.01f});
    p.normals.push_back({0, 0, 1});
    // fmod keeps the texture coordinate below 1 however long the spiral gets.
    p.uvs.push_back({std::fmod(a, 1.0f), 0.5f});
  }
  // Triangles share no vertices, and the bound leaves out one or two at the end that do not make a
  // full triangle: 23,831 vertices give 7,943 triangles and 2 unused vertices.
  for (std::size_t i = 0; i + 2 < vertices; i += 3)
    p.indices.insert(p.indices.end(), {std::uint32_t(i), std::uint32_t(i + 1), std::uint32_t(i + 2)});
  mesh.primitives.push_back(std::move(p));
  d.meshes.push_back(std::move(mesh));
  Template t;
  t.name = "content";
  TemplateNode root;
  root.name = "content";
  root.mesh = 0;
  // The vector holds a copy of root, so the children below must be added through t.nodes[0];
  // changes to root itself would be lost.
  t.nodes.push_back(root);
  // Nodes are appended in order, so node i sits at index i, which is the value stored in the
  // root's child list. With nodes = 10,000 this makes 9,999 children directly under the root, and
  // only the root has a mesh.
  for (int i = 1; i < nodes; ++i) {
    TemplateNode n;
    n.name = "node" + std::to_string(i);
    n.parent = 0;
    n.sourceNode = i - 1;
    t.nodes[0].children.push_back(i);
    t.nodes.push_back(n);
  }
  d.templates.push_back(std::move(t));
  return d;
}

// For each case the parent writes a bundle into a cache on disk, then forks. The child requests
// the bundle, spawns its objects and sends one line of figures back through a pipe; the parent
// parses that line and prints the row.
void bundles(double ref) {
  std::printf("\n### Cached bundles: found to spawned, longest frame, peak memory\n\n");
  std::printf("| bundle | file MB | found to spawned ms | longest frame ms | ratio to reference | peak memory / file size |\n"
              "|---|---|---|---|---|---|\n");
  struct Case {
    const char* name;
    std::size_t bytes;
    int nodes;
  } cases[] = {{"1 MB", 1u << 20, 1}, {"10 MB", 10u << 20, 1}, {"50 MB", 50u << 20, 1}, {"10,000 nodes", 64u << 10, 10000}};
  for (const Case& c : cases) {
    fs::path dir = scratch() / ("bundle-" + std::to_string(c.bytes) + "-" + std::to_string(c.nodes));
    platform::bundles::BundleCache cache(dir / "bundles");
    const std::string url = "http://127.0.0.1:9/content.glb";
    std::size_t fileBytes = 0;
    {
      // The inner scope releases the written bytes before the fork, so the child does not start
      // with a second copy of the bundle held by the parent.
      auto w = platform::bundles::write(bundleOf(c.bytes, c.nodes));
      fileBytes = w.value->size();
      cache.store(url, 1, *w.value);
    }
    // Each case in a child of its own, so that its peak memory is its own.
    int pipeFd[2];
    // Made before the fork so that both processes hold its ends. If it fails, the remaining cases
    // are skipped too.
    if (::pipe(pipeFd) != 0) return;
    // The child ends with _exit, which does not flush stdio. Table text still buffered from the
    // parent would otherwise be printed a second time.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFd[0]);
      platform::log::setStderr(false);
      platform::Engine engine;
      // As the app on a device: worker results arrive once a frame, nothing waits for them.
      platform::Subscription results = engine.addPollHook([] { platform::bundles::waitForBackgroundBundles(0); });
      // Read once the engine exists, so the engine's own memory is not charged to the bundle. The
      // peak is then reset to start from this level.
      const long before = statusKb("VmRSS:");
      resetPeak();
      auto t = Clock::now();
      auto request = platform::bundles::requestBundle(url, 1, cache);
      double longest = 0;
      int frames = 0;
      // The frame limit ends the wait for a request that does not finish.
      while (!request.isDone() && frames < 100000) {
        auto f = Clock::now();
        engine.frame();
        longest = std::max(longest, msSince(f));
        ++frames;
      }
      // Loading the objects, spawning them and the frame that follows are timed together as one
      // long frame, since an app would stall for all of it.
      auto f = Clock::now();
      std::size_t spawned = 0;
      if (auto b = request.bundle())
        for (const auto& o : b->loadAllObjects())
          if (o.kind == platform::bundles::BundleObject::Kind::gameObject && o.gameObject) {
            platform::instantiate(*o.gameObject);
            ++spawned;
          }
      // The first frame with the new objects in the scene is part of the total.
      engine.frame();
      const double total = msSince(t);
      longest = std::max(longest, msSince(f));
      if (frames == 0) longest = total;  // everything happened inside one frame's call
      const long peak = statusKb("VmHWM:");
      char line[256];
      // The order and the spaces must match the sscanf in the parent. The peak's growth is in kB,
      // hence the 1024: a rise of 30,720 kB for a file of 10,485,760 bytes gives 3.00.
      std::snprintf(line, sizeof line, "%.1f %.1f %.2f %zu", total, longest,
                    static_cast<double>(peak - before) * 1024.0 / static_cast<double>(fileBytes), spawned);
      (void)!::write(pipeFd[1], line, std::strlen(line));
      ::_exit(0);
    }
    ::close(pipeFd[1]);
    // Zeroed, with one byte held back from read(), so the text is always terminated. The parent
    // has closed its own write end by now; if the child dies without writing, read() therefore
    // returns at once instead of blocking, the figures stay 0 and the row says "(not spawned)".
    char buf[256] = {};
    (void)!::read(pipeFd[0], buf, sizeof buf - 1);
    ::close(pipeFd[0]);
    // Reaps the child before the next case starts, so no two cases compete for the machine.
    int status = 0;
    ::waitpid(pid, &status, 0);
    double total = 0, longest = 0, memory = 0;
    std::size_t spawned = 0;
    std::sscanf(buf, "%lf %lf %lf %zu", &total, &longest, &memory, &spawned);
    std::printf("| %s%s | %.1f | %.1f | %.1f | %.1f | %.2f |\n", c.name, spawned ? "" : " (not spawned)",
                static_cast<double>(fileBytes) / 1048576.0, total, longest, longest / ref, memory);
  }
}

// ---- video -------------------------------------------------------------------------------------

std::string run(const std::string& command) {
  // Returns what the command writes to standard output, or an empty string when it cannot be
  // started. Error output is included only if the command redirects it, as the callers here do
  // with 2>&1.
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Makes a clip with ffmpeg, measures ffmpeg's own decoding of it as the baseline, then runs
// VideoDecoder over the same clip by up to five paths and prints all of them against that
// baseline.
void video() {
  std::printf("\n### Video decode, 1920x1080 H.264, 10 s at 30 fps\n\n");
  const fs::path clip = scratch() / "clip1080.mp4";
  // 10 s at 30 fps are 300 pictures, the number used below for ffmpeg's rate and in the "of 300"
  // labels. Change them together.
  run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p " + clip.string() + " 2>&1");
  if (!fs::exists(clip)) {
    std::printf("(no clip: ffmpeg could not make one)\n");
    return;
  }
  // extra stands after the input, so ffmpeg applies it to the discarded output. A run with
  // rtime=2.5s gives 300 / 2.5 = 120 pictures a second. Without an rtime the time measured around
  // the whole command is used.
  auto ffmpegFps = [&](const std::string& extra) {
    auto t = Clock::now();
    std::string out = run("ffmpeg -v error -benchmark -threads 0 -i " + clip.string() + " " + extra + " -f null - 2>&1");
    double seconds = msSince(t) / 1000.0;
    // -benchmark prints "bench: utime=... rtime=...s"; the wall time of the process is the fair figure.
    if (auto at = out.find("rtime="); at != std::string::npos) seconds = std::atof(out.c_str() + at + 6);
    return 300.0 / seconds;
  };
  const double ffDecode = ffmpegFps("");
  const double ffRgba = ffmpegFps("-pix_fmt rgba");

  platform::log::setStderr(false);
  // The player's way: decode, put each picture on a texture of a headless device and draw it with
  // the opaque look into a small target (so the conversion on the device is in, the rasteriser's
  // cost of a large screen is not). planes: the decoder's planes go up as they are.
  struct Ours {
    double fps = 0;
    int pictures = 0;
    std::uint64_t copies = 0;
  };
  // fullScreen: drawn as the full-screen player draws, through the UI painter (black behind,
  // the picture fitted into the target), instead of with the opaque look on a quad.
  auto ours = [&](bool planes, platform::render::Device* device, bool fullScreen = false) {
    // With a null device the pictures are only decoded and counted, and fullScreen has no effect.
    platform::VideoDecoder::Options options;
    options.followClock = true;
    options.followWaitSeconds = 30;
    options.planes = planes;
    // Kept outside the loop, so each upload is handed the texture of the picture before it.
    std::shared_ptr<platform::render::Texture> texture;
    platform::render::Material look("video_opaque");
    const platform::render::Mesh quad = platform::render::Mesh::quad();
    platform::render::CameraData camera;
    camera.projection = platform::render::Projection::orthographic;
    camera.orthographicSize = 1;
    const glm::mat4 model = glm::scale(glm::translate(glm::mat4(1), {0, 0, -1}), {2, 2, 1});
    std::unique_ptr<platform::render::UiPainter> painter;
    if (device && fullScreen) painter = std::make_unique<platform::render::UiPainter>(*device);
    Ours result;
    // Started before the decoder is built, so opening the clip counts, while setting up the
    // material, the quad and the painter does not.
    auto t = Clock::now();
    platform::VideoDecoder decoder(clip.string(), options);
    decoder.play();
    while (decoder.state() != platform::VideoDecoder::State::ended && decoder.state() != platform::VideoDecoder::State::error) {
      // Each turn moves the clip on by the length of one of its frames, whatever real time has
      // passed.
      decoder.advance(1.0 / 30.0);
      if (!decoder.frameChanged() || !decoder.currentFrame()) continue;
      // Counted before the upload. On a decoder error the loop ends early and the row shows fewer
      // than 300 pictures.
      ++result.pictures;
      if (device == nullptr) continue;
      if (!platform::uploadCurrentPicture(decoder, texture)) continue;
      if (painter) {
        const float w = static_cast<float>(device->targetWidth()), h = static_cast<float>(device->targetHeight());
        // The smaller ratio makes the whole picture fit. For 1920x1080 on the 64x64 target the
        // scale is 1/30, so the picture is 64x36 and starts 14 pixels from the top and bottom
        // edges.
        const float scale = std::min(w / static_cast<float>(texture->width()), h / static_cast<float>(texture->height()));
        const float vw = static_cast<float>(texture->width()) * scale, vh = static_cast<float>(texture->height()) * scale;
        painter->begin();
        // Drawn first, because the picture goes over it and leaves bars where the shapes differ.
        painter->fillRect({0, 0, w, h}, {0, 0, 0, 1});
        painter->drawImage({(w - vw) / 2, (h - vh) / 2, vw, vh}, texture);
        painter->end();
      } else {
        look.setMainTexture(texture);
        device->renderer().render(camera, {{&quad, nullptr, &look, model, 0}});
      }
      device->present();
    }
    result.fps = result.pictures / (msSince(t) / 1000.0);
    result.copies = decoder.pictureCopies();
    return result;
  };
  const Ours decodeOnly = ours(false, nullptr);
  std::string why;
  platform::render::DeviceOptions deviceOptions;
  deviceOptions.width = deviceOptions.height = 64;
  deviceOptions.assetFolder = fs::path(QIRO_SOURCE_DIR) / "assets";
  // A null device is not fatal: the decode-only row is still printed, followed by the reason in
  // why, and the upload rows are left out.
  auto device = platform::render::makeHeadlessDevice(deviceOptions, &why);
  Ours rgbaUpload, planesUpload, fullScreenRgba, fullScreenPlanes;
  if (device) {
    rgbaUpload = ours(false, device.get());
    planesUpload = ours(true, device.get());
    fullScreenRgba = ours(false, device.get(), true);
    fullScreenPlanes = ours(true, device.get(), true);
  }
  platform::log::setStderr(true);
  std::printf("| decoder | pictures/s | CPU copies a picture | ratio to ffmpeg decode | ratio to ffmpeg decode + RGBA |\n"
              "|---|---|---|---|---|\n");
  std::printf("| ffmpeg -benchmark (decode only) | %.1f | | 1.00 | |\n", ffDecode);
  std::printf("| ffmpeg -benchmark -pix_fmt rgba | %.1f | | %.2f | 1.00 |\n", ffRgba, ffRgba / ffDecode);
  // The test for zero pictures avoids a division by zero when nothing was decoded.
  auto row = [&](const char* name, const Ours& o) {
    std::printf("| %s, %d of 300 | %.1f | %.2f | %.2f | %.2f |\n", name, o.pictures, o.fps,
                o.pictures > 0 ? static_cast<double>(o.copies) / o.pictures : 0.0, o.fps / ffDecode, o.fps / ffRgba);
  };
  row("VideoDecoder, RGBA pictures, not uploaded", decodeOnly);
  if (!device) {
    std::printf("\n(no headless graphics context, so no upload rows: %s)\n", why.c_str());
    return;
  }
  row("player path: RGBA pictures uploaded and drawn", rgbaUpload);
  row("player path: YUV planes uploaded, converted by the look", planesUpload);
  row("full-screen path: RGBA pictures uploaded, drawn by the UI painter", fullScreenRgba);
  row("full-screen path: YUV planes uploaded, converted by the UI painter", fullScreenPlanes);
  // Both verdicts use the plane-upload runs and ffmpeg's decode-only rate. At 500 pictures a
  // second for ffmpeg, a path needs at least 400.
  std::printf("\nGoal: the player path within 0.8x of ffmpeg's threaded decode: %s (%.2f); full-screen path: %s (%.2f)\n",
              planesUpload.fps >= 0.8 * ffDecode ? "met" : "not met", planesUpload.fps / ffDecode,
              fullScreenPlanes.fps >= 0.8 * ffDecode ? "met" : "not met", fullScreenPlanes.fps / ffDecode);
}

}  // namespace

// The reference is measured once, before any section, and passed to those that use it; video() has
// ffmpeg as its baseline. An unknown section name prints only the reference line.
int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
  const double ref = referenceMs();
  std::printf("reference work (2 M multiply-xor steps): %.2f ms; cores usable: %ld\n", ref, ::sysconf(_SC_NPROCESSORS_ONLN));
  if (what == "screens" || what == "all") screens(ref);
  if (what == "lists" || what == "all") lists(ref);
  if (what == "bundles" || what == "all") bundles(ref);
  if (what == "video" || what == "all") video();
  // With an error code, remove_all reports a failed clean-up here instead of throwing, so it
  // cannot spoil a finished run.
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
