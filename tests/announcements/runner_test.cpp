// The screen through the qiro runner with an automation script: the drag event pulls to refresh.
#include "tests/support/run_program.h"
#include "screen_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace anntest;

TEST_F(ScreenFixture, AScriptedPullReloadsTheListAndABadDragLineIsReported) {
  make(base());  // reads the settings, for the secret below
  pictures->route("/p/a.png", pngRoute(4, 4, kRed));
  Record r;
  r.id = "1";
  r.thumbnail = picture("/p/a.png");
  serveFeed({r});
  // Runs the real binary once and returns its exit code with its trace. The name keeps script and
  // trace files apart per run, while the data folder stays the same for them. The --no-pictures
  // switch does not stop thumbnail downloads, since one picture request is expected below.
  auto run = [&](const std::string& scriptText, const std::string& name) {
    auto script = dir / (name + ".txt");
    std::ofstream(script) << scriptText;
    auto trace = dir / (name + "-trace.txt");
    std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
    std::vector<std::string> args = {exe, "--headless", "--no-pictures", "--scene", "WhatsNew", "--data-dir", (dir / "run").string(),
                                     "--api-endpoint", base(), "--seconds", "5", "--script", script.string(),
                                     "--trace", trace.string()};
    int code = testsupport::runProgram(args);  // before the trace is read
    return std::make_pair(code, readFile(trace));
  };

  // The finger moves 300 down from 1.0 s to 1.5 s, and quit at 4.0 s comes before the 5 second
  // limit, leaving the reload 2.5 s to finish.
  auto [code, trace] = run("1.0 drag Canvas/ScrollView 0 -300 0.5\n4.0 quit\n", "pull");
  EXPECT_EQ(code, 0);
  EXPECT_NE(trace.find(" show Canvas/ScrollView/RefreshIndicator\n"), std::string::npos) << trace;
  // The server counts across runs, so this check has to come before the later ones start the
  // screen again.
  EXPECT_EQ(feedRequests(), 2u) << "loaded at start and once more after the pull";
  EXPECT_EQ(pictures->requests().size(), 1u) << "the reload finds the picture in the cache";
  EXPECT_EQ(trace.find(QIROUtility::SECRETMESSAGE()), std::string::npos);

  // The duration is left out, so drag gets three arguments where four are needed.
  auto [arityCode, arityTrace] = run("1.0 drag Canvas/ScrollView 0 -300\n", "arity");
  EXPECT_EQ(arityCode, 2) << "a script with a wrong argument count is refused before the run";
  auto [badCode, badTrace] = run("1.1 drag Canvas/Nowhere 0 -300 0.5\n", "bad");
  EXPECT_EQ(badCode, 0);
  EXPECT_NE(badTrace.find(" log error \"drag: no object at 'Canvas/Nowhere'\"\n"), std::string::npos) << badTrace;
}
