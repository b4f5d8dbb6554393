// The scan screen end to end with cloud recognition: the runner, headless, on a synthetic clip of
// the printed sample target, its frames searched by a real qiro-server on 127.0.0.1 with a client
// key from the environment. The print is named, tracked, its content fetched and drawn where the
// print really is in the picture.
#include "platform/ar/camera_source.h"
#include "platform/ar/synthetic_clip.h"
#include "platform/files/files.h"
#include "platform/images/codec.h"
#include "platform/images/png_codec.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

// Runs a real server and the real runner as child processes, then checks by geometry that a
// coloured card was drawn where the print lies in the picture. The server comes first, because its
// printed address goes into the content record and into the runner's arguments; the print and a
// client key are added next, and only then does the runner start. Trace, logs and screenshot come
// back as files in one temporary directory. The screenshot is measured against the clip's own
// corner positions, carried over by a homography from print pixels to camera pixels.
extern char** environ;

namespace {

const std::string kBuild = QIRO_BINARY_DIR;
const std::string kServer = kBuild + "/server/qiro-server";
const std::string kQiro = kBuild + "/apps/qiro/qiro";
const std::string kPrint = std::string(QIRO_SOURCE_DIR) + "/assets/targets/sample_target.png";

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its stdout (and optionally stderr) in files; killed if the test ends early.
struct Child {
  // Above zero only while a child is still to be reaped; the destructor, wait() and runTo() all go
  // by this.
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      // The signal asks the child to end and waitpid then blocks until it has, so no zombie stays
      // behind.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Once reaped, the number may be given to another process, so it is forgotten here before the
    // destructor could signal it.
    pid = -1;
    // A child ended by a signal gives -1, so a crash can't pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Starts args[0], which must be a path since PATH is not searched. A failed start is reported only
// through child.pid staying at -1, so callers have to check it.
void spawn(Child& child, const std::vector<std::string>& args, const std::vector<std::string>& env,
           const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both files are opened in the child, onto descriptors 1 and 2, and emptied first. Mode 0600
  // keeps them to the owner, which matters for key.out as it holds the key's secret.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Values inherited from the shell are dropped, so a child sees these two variables only if the
    // test passes them in env, and never twice.
    if (v.rfind("QIRO_SECRET=", 0) != 0 && v.rfind("QIRO_RECO_KEY=", 0) != 0) envStrings.push_back(v);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  // The pointer arrays borrow the strings' buffers: envStrings and argStrings must be complete
  // before this and live until posix_spawn returns. Both arrays end with a null pointer, as exec
  // requires.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&child.pid, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) child.pid = -1;
}

// Runs a command to its end and returns its exit status, or -1 if it could not start or was killed
// by a signal.
int runTo(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err) {
  Child c;
  spawn(c, args, {}, out, err);
  return c.pid > 0 ? c.wait() : -1;
}

// Signed distance of p from the outline a-b-c-d (positive inside), for a convex outline in
// either turning direction.
double insideBy(const std::array<glm::dvec2, 4>& q, glm::dvec2 p) {
  // Twice the signed area; only its sign is used, to make the inside positive for both turning
  // directions.
  double area = 0;
  for (int i = 0; i < 4; ++i) area += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
  double sign = area > 0 ? 1 : -1;
  // The smallest distance to the four edge lines wins. For the square (0,0), (10,0), (10,10),
  // (0,10) and the point (3,5) the distances are 5, 7, 5 and 3, so the result is 3. Neighbouring
  // corners must differ, or the edge length is zero.
  double d = 1e9;
  for (int i = 0; i < 4; ++i) {
    glm::dvec2 e = q[(i + 1) % 4] - q[i];
    double cross = e.x * (p.y - q[i].y) - e.y * (p.x - q[i].x);
    d = std::min(d, sign * cross / glm::length(e));
  }
  return d;
}

}  // namespace

// Solves the homography of four point pairs (print pixels to camera pixels).
static glm::dmat3 homography(const std::array<glm::dvec2, 4>& from, const std::array<glm::dvec2, 4>& to) {
  // Each pair gives two linear equations in the first eight entries of the matrix, the ninth being
  // fixed at 1; column 8 holds the right-hand sides. No three of the points may lie on one line,
  // or the system has no single solution.
  double a[8][9] = {};
  for (int i = 0; i < 4; ++i) {
    double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
    double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
    double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    std::copy(r1, r1 + 9, a[2 * i]);
    std::copy(r2, r2 + 9, a[2 * i + 1]);
  }
  // Gauss-Jordan elimination with row exchange. The exchange is not just for accuracy: a first
  // point of (0,0), as the test passes, puts a zero in a[0][0], and dividing by it would spoil the
  // result.
  for (int c = 0; c < 8; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    for (int k = 0; k < 9; ++k) std::swap(a[c][k], a[pivot][k]);
    for (int r = 0; r < 8; ++r) {
      if (r == c) continue;
      double f = a[r][c] / a[c][c];
      // Starting at column c is enough, as the pivot row is already zero to the left of it.
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  double h[9];
  for (int i = 0; i < 8; ++i) h[i] = a[i][8] / a[i][i];
  h[8] = 1;
  glm::dmat3 m;
  // h runs row by row while glm indexes by column first, hence m[c][r].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[c][r] = h[r * 3 + c];
  return m;
}

static glm::dvec2 apply(const glm::dmat3& m, glm::dvec2 p) {
  // The division by z is what makes the mapping perspective; without it only affine views would
  // come out right.
  glm::dvec3 q = m * glm::dvec3(p, 1);
  return {q.x / q.z, q.y / q.z};
}

TEST(CloudScanRunner, TheServiceNamesThePrintAndItsContentIsDrawnOnIt) {
  testsupport::TempDir dir{"qiro-cloud-scan"};
  const auto content = dir / "content";
  std::filesystem::create_directories(content);
  // The content: one flat colour that nothing in the clip has, so the screenshot shows where it is.
  {
    platform::Bitmap card = platform::Bitmap::filled(64, 64, platform::Bitmap::RGB24, {255, 0, 255, 255});
    auto png = platform::images::encodePng(card);
    ASSERT_TRUE(png.ok());
    std::ofstream(content / "card.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.value->data()), static_cast<std::streamsize>(png.value->size()));
  }
  const auto targets = dir / "targets";
  const std::string secret = "5bf8c65a22de0c47e204f06340d1ea9a";
  // Declared after dir, so it is destroyed first: the server has ended before the directory object
  // goes, also when an assertion returns early.
  Child server;
  // Port 0 lets the system pick a free port, so the address is known only from what the server
  // prints.
  spawn(server,
        {kServer, "serve", "--db", (dir / "q.db").string(), "--content", content.string(), "--targets", targets.string(),
         "--port", "0"},
        {"QIRO_SECRET=" + secret}, dir / "server.out", dir / "server.log");
  ASSERT_GT(server.pid, 0);
  std::string url;
  // Polls for up to 200 times 50 ms, about 10 seconds. The address is taken only when a space or
  // newline follows it, since the file may be read while the line is half written.
  for (int i = 0; i < 200 && url.empty(); ++i) {
    std::string line = readText(dir / "server.out");
    const std::string prefix = "qiro-server listening on ";
    if (auto at = line.find(prefix); at != std::string::npos) {
      auto end = line.find_first_of(" \n", at + prefix.size());
      if (end != std::string::npos) url = line.substr(at + prefix.size(), end - at - prefix.size());
    }
    if (url.empty()) usleep(50'000);
  }
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << readText(dir / "server.log");

  // The stream is a temporary that closes at the end of the statement, so the record is complete
  // on disk before the next command reads it.
  std::ofstream(dir / "record.json") << R"({"bundleAndroid": ")" << url << R"(/content/card.png", "transx": 0,)"
                                     << R"( "transy": 0, "transz": 0, "rotx": 0, "roty": 0, "rotz": 0, "scale": 1,)"
                                     << R"( "weblink": "", "couponLink": "", "tel": ""})";
  // The print and the key are added by separate processes while the server is already running on
  // the same directory, so the test also relies on the server picking up such additions.
  ASSERT_EQ(runTo({kServer, "target", "add", "--targets", targets.string(), kPrint, "--name", "sample", "--id", "sample-print",
                   "--metadata", (dir / "record.json").string(), "--width-m", "0.21"},
                  dir / "add.out", dir / "add.err"),
            0)
      << readText(dir / "add.err");
  ASSERT_EQ(runTo({kServer, "client-key", "add", "--targets", targets.string(), "e2e"}, dir / "key.out", dir / "key.err"), 0);
  std::string key = readText(dir / "key.out");
  auto space = key.find(' ');
  ASSERT_NE(space, std::string::npos) << key;
  // The output is the id, a space, the secret and a newline: "ab cd\n" splits into "ab" and "cd".
  const std::string keyId = key.substr(0, space), keySecret = key.substr(space + 1, key.find('\n') - space - 1);

  // Half a second before the run ends at 4.5, which leaves time for the shot to be taken.
  constexpr double kShotAt = 4.0;
  const auto shot = dir / "shot.png", trace = dir / "trace.txt";
  Child app;
  // The number 7 at the end of the camera argument must match the one given to syntheticSourcePlan
  // below, or the truth would describe another clip.
  spawn(app,
        {kQiro, "--headless", "--scene", "ScanIt", "--screen", "640x480", "--data-dir", (dir / "data").string(),
         "--api-endpoint", url, "--recognition", url, "--camera", "synthetic:" + kPrint + ":7", "--seconds", "4.5",
         "--screenshot-at", std::to_string(kShotAt) + ":" + shot.string(), "--trace", trace.string()},
        {"QIRO_RECO_KEY=" + keyId + ":" + keySecret}, dir / "app.out", dir / "app.log");
  ASSERT_GT(app.pid, 0);
  // The trace and the screenshot are read only after the runner has exited, when nothing writes to
  // them any more.
  ASSERT_EQ(app.wait(), 0) << readText(dir / "app.log");

  const std::string t = readText(trace);
  for (const std::string& line : std::vector<std::string>{" reco-query 640x480\n", " reco-result \"sample\" \"sample-print\" ",
                                  " search-result \"sample\" \"sample-print\"\n", " tracking found \"sample\"\n",
                                  " http-done 200 " + url + "/content/card.png\n",
                                  " spawn ImageTarget/Content/Holder/ImageContent "})
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  EXPECT_EQ(t.find(" reco-error "), std::string::npos) << t;
  // key.out is left out of this search because the client-key command prints the secret there on
  // purpose.
  for (const std::string& where : std::vector<std::string>{t, readText(dir / "app.log"), readText(dir / "app.out"), readText(dir / "server.log")})
    EXPECT_EQ(where.find(keySecret), std::string::npos) << "the key's secret is never written out";

  // Where the card really is: the clip's truth for the frame on screen, the card a square as
  // wide as the print on its centre. The camera picture fills the 640x480 screen one to one.
  auto bytes = platform::files::readAllBytes(shot.string());
  ASSERT_TRUE(bytes);
  auto decoded = platform::images::decode(*bytes);
  ASSERT_TRUE(decoded) << decoded.error;
  // isCard steps four bytes a pixel, so the picture has to be RGBA32 whatever format the PNG
  // decoded to.
  platform::Bitmap picture = decoded->converted(platform::Bitmap::RGBA32);
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 480);
  auto printPicture = platform::images::decode(*platform::files::readAllBytes(kPrint));
  ASSERT_TRUE(printPicture);
  platform::ar::SyntheticClip clip(*printPicture, platform::ar::syntheticSourcePlan(7));
  const double W = clip.targetWidth(), H = clip.targetHeight();
  auto isCard = [&](int x, int y) {
    const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
    // Allows for small colour shifts: (250, 10, 250) counts as card, (230, 0, 255) does not.
    return p[0] > 235 && p[1] < 25 && p[2] > 235;
  };
  // The frame on screen is the one of the screenshot's time, give or take the camera's start;
  // the card must cover its place on the print, lie on the print and nowhere else, and be
  // centred where the truth puts it within the tracker's accuracy.
  int cardPixels = 0;
  glm::dvec2 cardCentre(0);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (isCard(x, y)) {
        ++cardPixels;
        cardCentre += glm::dvec2(x, y);
      }
  // About 6.5 percent of the 307200 screen pixels. Stopping here also keeps the divisions by
  // cardPixels below from meeting zero.
  ASSERT_GT(cardPixels, 20000) << "the card is drawn, and large";
  cardCentre /= double(cardPixels);
  // Each starts at a failing value and keeps its best over the frames tried, independently of the
  // other two.
  double bestCovered = 0, bestOffPrint = 1, bestCentreError = 1e9;
  // Tries frames 114 to 122, around 4.0 s at 30 frames a second, with more room before than after
  // because the camera starts late.
  for (int frame = static_cast<int>(kShotAt * 30) - 6; frame <= static_cast<int>(kShotAt * 30) + 2; ++frame) {
    platform::ar::FrameTruth truth = clip.truth(frame);
    ASSERT_TRUE(truth.visible());
    // Both outlines must list the corners in the same order, starting from the print's (0,0).
    glm::dmat3 h = homography({glm::dvec2(0, 0), {W, 0}, {W, H}, {0, H}}, truth.corners);
    // A square of side W centred on the print's height: with W 400 and H 600 it runs from y 100 to
    // y 500.
    std::array<glm::dvec2, 4> card = {apply(h, {0, H / 2 - W / 2}), apply(h, {W, H / 2 - W / 2}),
                                      apply(h, {W, H / 2 + W / 2}), apply(h, {0, H / 2 + W / 2})};
    int core = 0, coreCard = 0, offPrint = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        // Only points more than 20 pixels inside count, so a slight tracking error at the rim does
        // not lower the coverage; the 12 pixels below give the same kind of slack outside the
        // print.
        if (insideBy(card, {x, y}) > 20) {
          ++core;
          coreCard += isCard(x, y);
        }
        if (isCard(x, y) && insideBy(truth.corners, {x, y}) < -12) ++offPrint;
      }
    }
    // With no core pixels this yields 0 and fails the coverage check instead of dividing by zero.
    bestCovered = std::max(bestCovered, double(coreCard) / std::max(core, 1));
    bestOffPrint = std::min(bestOffPrint, double(offPrint) / cardPixels);
    // Under perspective the mean of the drawn pixels is not exactly the projected centre, so part
    // of the 30-pixel allowance goes to that.
    bestCentreError = std::min(bestCentreError, glm::length(cardCentre - apply(h, {W / 2, H / 2})));
  }
  EXPECT_GT(bestCovered, 0.98) << "the card covers its place on the print";
  EXPECT_LT(bestOffPrint, 0.05) << "no part of the card lies off the print";
  EXPECT_LT(bestCentreError, 30.0) << "the card sits on the print's centre";
}
