// The device camera: sources, lens, the backend on the app clock with its pose log, recognition's
// hand-over to the tracker, and content drawn on the print.
#include "platform/ar/ar_camera.h"
#include "platform/ar/camera_source.h"
#include "platform/ar/cloud_recognition.h"
#include "platform/ar/cloud_recognition_handler.h"
#include "platform/ar/device_backend.h"
#include "platform/ar/image_target.h"
#include "platform/ar/pose_log.h"
#include "platform/ar/recognizer.h"
#include "platform/ar/register.h"
#include "platform/ar/synthetic_clip.h"
#include "platform/ar/target_finder.h"
#include "platform/ar/trackable_event_handler.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"
#include "platform/input/screen.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/scene_drawing.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/trace.h"
#include "platform/ui/widgets.h"
#include "tests/support/clip_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

using namespace platform;
using namespace platform::ar;

namespace {

// Checks the device camera from the outside in: first camera sources, lens values and pose log
// rows on their own, then the backend inside a running engine. The engine tests share a fixture
// that captures the trace, installs a backend over a synthetic clip and builds a scan scene. Their
// evidence is the trace, the pose log read back from disk and the tracker's counters, compared
// with the clip's known corner positions. Within a test the device is installed first, then the
// scene is loaded, then the engine runs; the log is read last.
const Bitmap& sampleTarget() {
  static Bitmap img = makeSampleTarget(210, 297, 3);
  return img;
}

// The seed fixes the clip, so the truth asked for later belongs to the frames the device saw.
// Without the print the same picture is still handed over, but the plan keeps it out of view.
std::shared_ptr<SyntheticClip> smallClip(unsigned seed, int frames, bool withTarget = true) {
  SyntheticPlan p;
  p.width = 320;
  p.height = 240;
  p.frames = frames;
  p.seed = seed;
  p.withTarget = withTarget;
  return std::make_shared<SyntheticClip>(sampleTarget(), p);
}

// A file that cannot be opened gives an empty list, not an error, so callers have to check for
// that.
std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits at every comma and knows nothing of quotes, which is enough for the plain target name
// used in these logs.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::stringstream ss(line);
  while (std::getline(ss, field, ',')) out.push_back(field);
  // getline yields no field after a final comma. A no-pose row ends in eight commas and would come
  // out as 11 fields; this adds the twelfth.
  if (!line.empty() && line.back() == ',') out.push_back("");
  return out;
}

}  // namespace

TEST(CameraSource, BadSourcesSayWhy) {
  testsupport::TempDir dir;
  // The file exists and has some length but holds no video, so the failure must come from opening
  // the clip and not from the check for a missing file.
  files::writeAllBytes((dir.path() / "broken.mp4").string(), std::vector<uint8_t>(4096, 0x5a));
  files::writeAllBytes((dir.path() / "broken.png").string(), std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
  struct Case {
    std::string source, reason;
  };
  // Each reason is only a part of the expected message, so the wording around it may change
  // without breaking the test.
  const Case cases[] = {
      {"webcam:7", "no camera at /dev/video7"},
      {"webcam:x", "webcam takes a device number"},
      {(dir.path() / "missing.mp4").string(), "no camera source file"},
      {(dir.path() / "broken.mp4").string(), "cannot open"},
      {(dir.path() / "broken.png").string(), "is no picture"},
      {"synthetic:", "synthetic takes a target picture"},
      {"synthetic:" + (dir.path() / "none.png").string(), "cannot read"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(openCameraSource(c.source, &why), nullptr) << c.source;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.source << ": " << why;
  }
}

TEST(CameraSource, VideoFileImageSequenceAndStillImage) {
  testsupport::TempDir dir;
  media_test::ClipRecipe recipe;  // 64x48, 10 pictures at 10 fps, red then blue
  recipe.sound = false;
  ASSERT_EQ(media_test::writeClip(dir.path() / "clip.mp4", recipe), "");
  std::string why;
  auto video = openCameraSource((dir.path() / "clip.mp4").string(), &why);
  ASSERT_TRUE(video) << why;
  EXPECT_EQ(video->width(), 64);
  EXPECT_EQ(video->height(), 48);
  EXPECT_DOUBLE_EQ(video->fps(), 10);
  CameraFrame f;
  int n = 0;
  // Frames are numbered from 0 and timed by the clip's own rate: at 10 fps frame 3 is due at 0.3
  // s.
  while (video->next(f, &why) == CameraSource::Read::frame) {
    EXPECT_EQ(f.index, n);
    EXPECT_DOUBLE_EQ(f.time, n / 10.0);
    Rgba8 p = f.picture->pixel(32, 24);
    if (n == 0) {
      EXPECT_GT(p[0], 200) << "red first";
    }
    if (n == 9) {
      EXPECT_GT(p[2], 200) << "blue last";
    }
    ++n;
  }
  EXPECT_EQ(n, 10);
  EXPECT_EQ(video->next(f, &why), CameraSource::Read::end);

  std::filesystem::create_directories(dir.path() / "frames");
  for (int i = 0; i < 4; ++i) {
    // The red value encodes the frame number (0, 60, 120, 180), so a picture read out of order or
    // twice shows up in the check below.
    Bitmap img = Bitmap::filled(40, 30, Bitmap::RGBA32, {uint8_t(i * 60), 0, 0, 255});
    char name[32];
    std::snprintf(name, sizeof name, "%05d.png", i);
    ASSERT_TRUE(files::writeAllBytes((dir.path() / "frames" / name).string(), *images::encodePng(img)));
  }
  auto seq = openCameraSource((dir.path() / "frames/%05d.png").string(), &why);
  ASSERT_TRUE(seq) << why;
  n = 0;
  while (seq->next(f, &why) == CameraSource::Read::frame) {
    EXPECT_EQ(f.width, 40);
    EXPECT_NEAR(f.picture->pixel(5, 5)[0], n * 60, 2);
    ++n;
  }
  EXPECT_EQ(n, 4);

  auto still = openCameraSource((dir.path() / "frames/00002.png").string(), &why);
  ASSERT_TRUE(still) << why;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(still->next(f, &why), CameraSource::Read::frame);
    EXPECT_EQ(f.index, i) << "a still image is a camera that keeps showing it";
    // File 00002 was written with red 2 * 60 = 120.
    EXPECT_NEAR(f.picture->pixel(5, 5)[0], 120, 2);
  }
}

TEST(Intrinsics, GivenParsedReadAndChecked) {
  Intrinsics k = Intrinsics::fromFieldOfView(640, 480, 60);
  // Half the width over the tangent of half the angle: 320 / tan(30°) = 554.256. The centre is
  // (640 - 1) / 2 = 319.5, as pixel centres lie on whole numbers.
  EXPECT_NEAR(k.fx, 554.256, 1e-3);
  EXPECT_NEAR(k.cx, 319.5, 1e-9);
  EXPECT_NEAR(k.cy, 239.5, 1e-9);
  struct Case {
    const char* text;
    bool ok;
  };
  // Four numbers are needed, no more and no fewer; text, nan, a negative focal length and all
  // zeros are refused, each with a reason.
  const Case cases[] = {{"500,500,320,240", true}, {"500.5,499,319.5,239.5", true}, {"500,500,320", false},
                        {"500,500,320,240,1", false}, {"a,500,320,240", false}, {"-5,500,320,240", false},
                        {"0,0,0,0", false}, {"", false}, {"nan,500,320,240", false}};
  for (const Case& c : cases) {
    std::string why;
    auto parsed = Intrinsics::parse(c.text, &why);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_EQ(Intrinsics({554, 554, 319.5, 239.5}).problemFor(640, 480), std::nullopt);
  EXPECT_TRUE(Intrinsics({5, 5, 319.5, 239.5}).problemFor(640, 480).has_value()) << "a 176 degree view";
  EXPECT_TRUE(Intrinsics({554, 554, 900, 239.5}).problemFor(640, 480).has_value()) << "centre outside";

  testsupport::TempDir dir;
  std::string path = (dir.path() / "lens.json").string(), why;
  // The two focal lengths differ on purpose: reading fy back as 601.25 also shows that it was not
  // mixed up with fx.
  ASSERT_TRUE(Intrinsics({600.5, 601.25, 322, 241}).writeFile(path, 640, 480, 0.31, &why)) << why;
  auto back = Intrinsics::readFile(path, &why);
  ASSERT_TRUE(back) << why;
  EXPECT_DOUBLE_EQ(back->fy, 601.25);
  // This is well-formed JSON whose fx is text, so the refusal has to come from checking the value,
  // not from parsing.
  files::writeAllText(path, "{\"fx\": \"big\"}");
  EXPECT_FALSE(Intrinsics::readFile(path, &why));
  EXPECT_NE(why.find("no usable"), std::string::npos);
  EXPECT_FALSE(Intrinsics::readFile((dir.path() / "none.json").string(), &why));
}

TEST(PoseLog, RowsAsTheHeaderNamesThem) {
  TargetPose p;
  p.name = "poster";
  // Without a pose the eight corner fields stay empty but their commas remain, so every row has
  // twelve fields.
  EXPECT_EQ(PoseLog::format(4, 0.5, p), "4,0.500,poster,no-pose,,,,,,,,");
  p.status = TrackingStatus::tracked;
  p.corners = {glm::dvec2(10, 20.5), glm::dvec2(110.25, 21), glm::dvec2(111, 160), glm::dvec2(-3.125, 161)};
  EXPECT_EQ(PoseLog::format(12, 1.0 / 3, p),
            "12,0.333,poster,tracked,10.000,20.500,110.250,21.000,111.000,160.000,-3.125,161.000");
  // A name with a comma or quotes is put in quotes and its inner quotes are doubled, so it still
  // reads as one CSV field.
  p.name = "a,\"b\"";
  p.status = TrackingStatus::limited;
  EXPECT_EQ(PoseLog::format(1, 2, p).substr(0, 25), "1,2.000,\"a,\"\"b\"\"\",limited");
  EXPECT_STREQ(PoseLog::header(), "frame,time,target,status,x0,y0,x1,y1,x2,y2,x3,y3");
}

// ---- the backend in the app ---------------------------------------------------------------------

namespace {

// A recognition service that answers `delay` frames after it saw frame `at`, with where the
// print truly was in that frame.
class ScriptedRecognizer : public Recognizer {
 public:
  ScriptedRecognizer(std::shared_ptr<SyntheticClip> clip, std::int64_t at, int delay)
      : clip_(std::move(clip)), at_(at), delay_(delay) {}
  // The answer is tied to one exact frame number: with at 4 and delay 3 it is made when frame 7 is
  // submitted, and never if that frame is not.
  void submit(const CameraFrame& f) override {
    submitted.push_back(f.index);
    if (f.index == at_ + delay_) {
      Recognition r;
      r.result = {"poster", "id-7", std::string("{}")};
      r.frameIndex = at_;
      auto truth = clip_->truth(int(at_));
      // The corners are moved off the truth by about 1.8 pixels, so the tracker has to refine them
      // and cannot just repeat them.
      for (int i = 0; i < 4; ++i) r.corners[i] = truth.corners[i] + glm::dvec2(1.5, -1.0);
      // The reply carries the picture and its width, so the tracker can learn a target that was
      // never added locally.
      r.targetPicture = sampleTarget();
      r.widthMetres = 0.21;
      ready_.push_back(r);
    }
  }
  // Hands over the waiting results and leaves the list empty, so one answer is delivered once.
  std::vector<Recognition> takeResults() override { return std::exchange(ready_, {}); }
  std::vector<std::int64_t> submitted;

 private:
  std::shared_ptr<SyntheticClip> clip_;
  std::int64_t at_;
  int delay_;
  std::vector<Recognition> ready_;
};

// Each test gets its own engine, folder and trace. The 1/60 s step gives two app frames for each
// frame of a 30 fps clip.
struct Device : ::testing::Test {
  Engine engine{Engine::Options{.fixedStep = 1.0 / 60}};
  std::vector<std::pair<double, std::string>> timed;
  std::vector<std::string> lines;
  testsupport::TempDir dir;
  // Not owned: install takes the backend over, and this pointer only lets the tests look at it.
  DeviceBackend* device = nullptr;
  // Null until the scene builder has run, which is some time after loadScanScene returns.
  GameObject* target = nullptr;

  void SetUp() override {
    registerTypes();
    registerRenderTypes();
    ui::registerTypes();
    testsupport::captureTrace(timed, &lines);
  }
  void TearDown() override { testsupport::stopTraceCapture(); }

  // The lens comes from the clip itself, so poses and true corners refer to the same camera. With
  // localTarget the print is known from the start; without it, it has to arrive through a
  // recognizer.
  void installDevice(std::shared_ptr<SyntheticClip> clip, bool localTarget) {
    DeviceOptions o;
    o.poseLog = (dir.path() / "poses.csv").string();
    o.intrinsics = clip->intrinsics();
    auto d = std::make_unique<DeviceBackend>(o, syntheticCameraSource(clip, "synthetic:test"));
    if (localTarget) {
      EXPECT_EQ(d->addLocalTarget({"poster", sampleTarget(), 0.21}, std::string("{}")), std::nullopt);
    }
    device = d.get();
    install(engine, std::move(d));
  }

  // Only registers the builder and requests the load; the scene is there once the engine has run.
  // The content callback is copied into the builder, as it is called later, and it gets the target
  // with its components already attached.
  void loadScanScene(std::function<void(GameObject& target)> content = {}) {
    engine.scenes().registerBuilder("Scan", [this, content](Scene& s) {
      GameObject& cam = s.createObject("ARCamera");
      cam.addComponent<Camera>()->nearClipPlane = 0.05f;
      cam.addComponent<ArCamera>();
      cam.addComponent<CloudRecognition>();
      auto* h = cam.addComponent<CloudRecognitionHandler>();
      target = &s.createObject("ImageTarget");
      target->addComponent<ImageTarget>();
      target->addComponent<TrackableEventHandler>();
      h->imageTarget = target;
      if (content) content(*target);
    });
    engine.scenes().loadSceneAsync("Scan");
  }

  // Checks the header and returns the data rows alone, so index i is the i-th processed frame. An
  // empty log fails the expectation but still returns, and the caller's own size check then stops
  // the test.
  std::vector<std::string> rows() {
    auto all = readLines(dir.path() / "poses.csv");
    EXPECT_FALSE(all.empty());
    if (!all.empty()) {
      EXPECT_EQ(all[0], "frame,time,target,status,x0,y0,x1,y1,x2,y2,x3,y3");
    }
    return all.empty() ? all : std::vector<std::string>(all.begin() + 1, all.end());
  }
  bool traced(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

}  // namespace

// Every camera frame is processed, in order, in the first app frame at or after its time.
TEST_F(Device, EveryFrameInOrderAtItsTimeWithItsPose) {
  auto clip = smallClip(31, 40);
  installDevice(clip, true);
  loadScanScene();
  // The last of the 40 frames is due 39 / 30 = 1.3 s after the first, so the run goes on a little
  // past the end of the clip.
  engine.runFor(1.6);
  EXPECT_TRUE(traced("camera \"synthetic:test\" 320x240 30"));
  EXPECT_TRUE(traced("search-result \"poster\" \"poster\"")) << "a local target is recognised on the device";
  EXPECT_TRUE(traced("tracking found \"poster\""));
  auto r = rows();
  ASSERT_EQ(r.size(), 40u) << "one row per frame of the clip";
  std::regex row(R"(^(\d+),(\d+\.\d{3}),poster,(tracked|limited|no-pose)((,-?\d+\.\d{3}){8}|,{8})$)");
  // Times are compared relative to the first row, because the camera need not start at app time
  // zero.
  double t0 = std::stod(split(r[0])[1]);
  for (size_t i = 0; i < r.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[i], m, row)) << r[i];
    EXPECT_EQ(std::stoi(m[1]), int(i));
    double shown = std::stod(m[2]) - t0, due = i / 30.0;
    // Both times are rounded to a millisecond, so their difference can be up to 0.001 s short.
    EXPECT_GE(shown, due - 0.0011) << "frame " << i << " is not shown before its time";
    // Frame 1 is due at 0.0333 s and the app step at 0.033 shows it. The next step, at 0.050,
    // would already be past the limit of 0.0495.
    EXPECT_LT(shown, due + 1.0 / 60 - 0.0005) << "frame " << i << " is shown in the first app frame at its time";
    // Blank corners and no-pose must go together, in both directions.
    EXPECT_EQ(m[3] == "no-pose", m[4].str() == ",,,,,,,,") << r[i];
  }
  // The outlines are those of the print.
  for (size_t i = 5; i < r.size(); ++i) {
    auto f = split(r[i]);
    ASSERT_EQ(f.size(), 12u);
    // The first five frames are left to the detection; from frame 5 on not one may lose the print.
    ASSERT_EQ(f[3], "tracked") << "frame " << i;
    auto truth = clip->truth(int(i));
    for (int c = 0; c < 4; ++c) {
      // Corner c has its x in field 4 + 2c and its y in the next one, so corner 2 is in fields 8
      // and 9.
      EXPECT_NEAR(std::stod(f[4 + 2 * c]), truth.corners[c].x, 4) << "frame " << i;
      EXPECT_NEAR(std::stod(f[5 + 2 * c]), truth.corners[c].y, 4) << "frame " << i;
    }
  }
  ASSERT_NE(device->view(), nullptr);
  EXPECT_EQ(device->view()->frame.index, 39) << "the last frame stays on screen";
}

TEST_F(Device, NoPoseOnAClipWithoutThePrint) {
  // The print is registered as a local target here, so the tracker has something to look for and
  // must still report nothing.
  installDevice(smallClip(32, 20, false), true);
  loadScanScene();
  engine.runFor(1.0);
  auto r = rows();
  ASSERT_EQ(r.size(), 20u);
  for (auto& line : r) EXPECT_NE(line.find(",poster,no-pose,,,,,,,,"), std::string::npos) << line;
  EXPECT_FALSE(traced("tracking found \"poster\""));
}

// Recognition names the print and says where it was in frame 4; its answer comes with frame 7.
// The tracker starts from there: the first pose is on the next frame, without a detection.
TEST_F(Device, RecognitionHandsTheTargetToTheTrackerAtOnce) {
  auto clip = smallClip(33, 20);
  installDevice(clip, false);
  auto rec = std::make_unique<ScriptedRecognizer>(clip, 4, 3);
  ScriptedRecognizer* recognizer = rec.get();
  device->setRecognizer(std::move(rec));
  loadScanScene();
  engine.runFor(0.8);
  ASSERT_TRUE(traced("search-result \"poster\" \"id-7\""));
  auto r = rows();
  ASSERT_FALSE(r.empty());
  int first = -1;
  for (auto& line : r) {
    auto f = split(line);
    if (f[3] == "tracked") {
      first = std::stoi(f[0]);
      break;
    }
  }
  // Frame 7 brings the answer, and frame 8 is the first one processed with the print known.
  EXPECT_EQ(first, 8) << "the reply came with frame 7";
  // No detection and one used hint show that the pose grew from the reply's corners and not from a
  // search of the picture.
  EXPECT_EQ(device->tracker().stats().detections, 0);
  EXPECT_EQ(device->tracker().stats().hintsUsed, 1);
  EXPECT_TRUE(traced("tracking found \"poster\""));
  // Searching stopped with the result (the handler switched recognition off).
  EXPECT_LE(recognizer->submitted.size(), 8u);
}

TEST_F(Device, AMissingCameraIsAnErrorAndTheAppGoesOn) {
  DeviceOptions o;
  o.camera = "webcam:9";
  auto d = makeDesktopBackend(o);
  device = d.get();
  install(engine, std::move(d));
  loadScanScene();
  engine.runFor(0.3);
  // The same reason has to reach three places: the backend's error, the log and a text object
  // under the camera.
  EXPECT_EQ(device->cameraError(), "no camera at /dev/video9");
  EXPECT_TRUE(traced("log error camera: no camera at /dev/video9"));
  auto* text = engine.scene().find("ARCamera/CameraMessage");
  ASSERT_NE(text, nullptr) << "the screen says so";
  EXPECT_EQ(text->getComponent<ui::Text>()->text(), "No camera: no camera at /dev/video9");
}

// With a screen the size of the camera picture, a quad under the image target covers the print.
TEST_F(Device, ContentUnderTheImageTargetCoversThePrint) {
  // With equal sizes a camera pixel is a screen pixel, so the true corners can be used directly on
  // the screenshot.
  Screen::setSize(320, 240);
  std::string why;
  log::setStderr(false);
  auto gfx = render::makeHeadlessDevice({.width = 320, .height = 240, .assetFolder = std::string(QIRO_SOURCE_DIR) + "/assets"}, &why);
  if (!gfx) GTEST_SKIP() << "no headless graphics here: " << why;
  files::configure({dir.path().string(), dir.path().string(), std::string(QIRO_SOURCE_DIR) + "/assets"});
  render::installSceneDrawing(engine, *gfx);
  auto clip = smallClip(34, 30);
  installDevice(clip, true);
  loadScanScene([](GameObject& t) {
    GameObject& quad = t.createChild("Cover");
    // One scene unit is the print's width; the quad spans its height too.
    quad.transform().setLocalScale({1, 297.0f / 210.0f, 1});
    auto* r = quad.addComponent<MeshRenderer>();
    r->mesh = render::sharedQuad();
    r->material.setShader("unlit_texture");
    r->material.setColor({1, 0, 0, 1});
  });
  engine.runFor(0.7);  // up to camera frame 20 or so
  const CameraView* view = device->view();
  ASSERT_NE(view, nullptr);
  // The truth is taken for the frame actually on view, so the check does not depend on exactly how
  // far the clip has run.
  auto truth = clip->truth(int(view->frame.index));
  // The screen is read before the scene drawing is released.
  Bitmap shot = gfx->readScreen();
  render::releaseSceneDrawing();
  ASSERT_EQ(shot.width, 320);
  // Points a few pixels inside the outline are the content's red; a few pixels outside, the
  // camera picture.
  glm::dvec2 centre(0);
  for (auto& c : truth.corners) centre += c / 4.0;
  int inside = 0, outside = 0, checked = 0;
  for (int e = 0; e < 4; ++e)
    for (double s = 0.1; s < 0.95; s += 0.1) {
      // Nine points on each edge, from 0.1 to 0.9, make 36 in all. The corners are left out, and
      // the loop's limit of 0.95 absorbs the rounding of the repeated 0.1 steps.
      glm::dvec2 p = glm::mix(truth.corners[e], truth.corners[(e + 1) % 4], s);
      glm::dvec2 out = glm::normalize(p - centre);
      // Four pixels either way along the line from the centre leave room for tracking error and
      // softened edges.
      glm::dvec2 in = p - out * 4.0, beyond = p + out * 4.0;
      auto red = [&](glm::dvec2 q) {
        Rgba8 px = shot.pixel(int(std::lround(q.x)), int(std::lround(q.y)));
        return px[0] > 200 && px[1] < 60 && px[2] < 60;
      };
      ++checked;
      inside += red(in);
      outside += red(beyond);
    }
  EXPECT_EQ(inside, checked) << "content covers the print up to its outline";
  EXPECT_EQ(outside, 0) << "and not beyond it";
}
