// The runner's script drives the scan screen through the scripted AR camera: recognition, tracking,
// a finger turning the content, pausing and resuming, sharing.
#include "platform/bundles/bundle_writer.h"
#include "platform/json/json.h"
#include "platform/math/euler.h"
#include "tests/support/run_program.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tools/qiro-bundle/samples.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Plays a timed script in the runner as a separate process and judges the run by the files it
// leaves. A local server supplies the model that the metadata record points to, the script drives
// target, touch, pause and share, and the runner writes a trace and a scene dump. The trace shows
// which events happened and how often, while the dump gives the rotation of the content after the
// touch.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's path goes in front of the arguments; the result is whatever runProgram returns,
// which the test expects to be 0.
int runQiro(std::vector<std::string> args) {
  std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
  args.insert(args.begin(), exe);
  return testsupport::runProgram(args);
}

// Searches depth first and returns the first object whose "path" equals the given one, or null. An
// object is tested before its members. The pointer leads into the tree passed in, so that tree
// must outlive it.
const platform::Json* findObject(const platform::Json& node, const std::string& path) {
  if (node.isObject()) {
    if (auto* p = node.find("path"); p && p->isString() && p->asString() == path) return &node;
    for (auto& [k, v] : node.asObject())
      if (auto* hit = findObject(v, path)) return hit;
  } else if (node.isArray()) {
    for (auto& v : node.asArray())
      if (auto* hit = findObject(v, path)) return hit;
  }
  return nullptr;
}

TEST(ScanRunner, AScriptShowsATargetTurnsItsContentPausesAndShares) {
  testsupport::TempDir dir{"qiro-scan-runner"};
  testsupport::FaultServer server;
  auto bundle = platform::bundles::write(bundle_tool::animatedModel());
  ASSERT_TRUE(bundle.error.empty()) << bundle.error;
  server.route("/content/model.glb", {.status = 200, .body = std::string((*bundle).begin(), (*bundle).end()),
                                      .contentType = "application/octet-stream"});
  auto metadata = dir / "model.json";
  std::ofstream(metadata) << R"({"bundleAndroid": ")" << server.url("/content/model.glb")
                          << R"(", "transx": 0, "transy": 0, "transz": 0, "rotx": 90, "roty": 0, "rotz": 0,)"
                             R"( "scale": 1, "animation": 0, "weblink": "", "couponLink": "", "tel": ""})";
  auto dump = dir / "dump.json";
  auto script = dir / "script.txt";
  // The result comes before the tracking start at the same time, 0.5, since it brings the
  // metadata. The dump at 2.5 has to fall after the touch has ended and before the target is lost
  // at 4.5, when the content is destroyed. The quit at 5.0 ends the run well before the 10-second
  // limit.
  std::ofstream(script) << "0.5 target-result model model-id " << metadata.string() << "\n"
                        << "0.5 target found model\n"
                           "2.0 touch began 300 500\n"
                           "2.1 touch moved 310 500\n"
                           "2.2 touch ended 310 500\n"
                           "2.5 dump " << dump.string() << "\n"
                        << "3.0 pause\n"
                           "3.5 resume\n"
                           "4.0 tap Canvas/Overlay/CallToAction/ShareButton\n"
                           "4.5 target lost model\n"
                           "5.0 quit\n";
  auto trace = dir / "trace.txt";
  auto data = dir / "run";
  ASSERT_EQ(runQiro({"--headless", "--no-pictures", "--scene", "ScanIt", "--data-dir", data.string(), "--api-endpoint",
                     server.url("/vopa/qiro"), "--seconds", "10", "--script", script.string(), "--trace",
                     trace.string()}),
            0);
  std::string t = readFile(trace);
  // Counts every place where the text occurs, so a repeated event is noticed as well as an absent
  // one.
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  };
  // Needles that end in a newline fix the rest of the line; the spawn one ends in a space because
  // more text follows the name.
  for (const char* line : {" ar-camera started\n", " search-result \"model\" \"model-id\"\n", " recognition off\n",
                           " tracking found \"model\"\n", " vibrate\n", " spawn ImageTarget/Content/Holder/AnimatedModel ",
                           " ar-camera paused\n", " ar-camera resumed\n", " tracking lost \"model\"\n",
                           " destroy ImageTarget/Content/Holder/AnimatedModel\n", " recognition on\n"})
    EXPECT_EQ(count(line), 1u) << line << "\n" << t;
  EXPECT_EQ(count(" focus continuous\n"), 2u) << "at start and after resuming";
  EXPECT_EQ(count(" share " + (data / "cache" / "t.png").string() + "\n"), 1u) << t;

  // Ten pixels to the right turned the placed content by -40 degrees about the world z axis.
  auto parsed = platform::Json::parse(readFile(dump));
  ASSERT_TRUE(parsed);
  const platform::Json* content = findObject(*parsed, "ImageTarget/Content/Holder/AnimatedModel");
  ASSERT_NE(content, nullptr);
  // The dump holds the rotation as three Euler angles in degrees, which are turned into a
  // quaternion because different angles can mean the same rotation.
  const auto& r = content->find("transform")->find("rotation")->asArray();
  glm::quat got = platform::math::fromEuler({static_cast<float>(r[0].asNumber()), static_cast<float>(r[1].asNumber()),
                                             static_cast<float>(r[2].asNumber())});
  // The record places the content with rotx 90; the finger's turn is multiplied from the left
  // because it is about the world axes.
  glm::quat want = platform::math::fromEuler({0, 0, -40}) * platform::math::fromEuler({90, 0, 0});
  // The limit allows about 1.6 degrees of difference, and the absolute value accepts either sign
  // of the quaternion.
  EXPECT_GT(std::abs(glm::dot(got, want)), 1 - 1e-4f);
}

}  // namespace
