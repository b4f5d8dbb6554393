// What the three programs say about themselves, and the runner's word on options that name
// nothing: --version and --help of qiro, qiro-server and qiro-bundle, a missing --scenes folder, a
// --set that matches no component.
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <string>
#include <vector>

namespace {

using ProgramRun = testsupport::ProgramOutput;
using testsupport::shellQuoted;

// Runs the built programs as separate processes through a shell command and checks their exit
// codes and what they print. run() quotes the program's path but passes args on as written, so a
// caller quotes any path it puts there. The first test works through a table of programs and
// expected texts; the second gives the runner options that name nothing and looks for the message
// about each.
ProgramRun run(const std::string& program, const std::string& args) {
  return testsupport::runCapturing(shellQuoted(std::string(QIRO_BINARY_DIR) + "/" + program) + " " + args);
}

// Paths below the build directory, which run() puts in front.
const char* const kQiro = "apps/qiro/qiro";
const char* const kServer = "server/qiro-server";
const char* const kBundle = "tools/qiro-bundle/qiro-bundle";

TEST(Programs, VersionAndHelpOfEachProgram) {
  struct Case {
    const char* program;
    const char* args;
    // Each text must occur somewhere in the output, in any order. The space after an option makes
    // its whole name and argument word match, and the line breaks around a scene name demand a
    // line of its own, so a mention in running text doesn't count.
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {kQiro, "--version", {"qiro 1.0.0\n"}},
      {kServer, "--version", {"qiro-server 1.0.0\n"}},
      {kBundle, "--version", {"qiro-bundle 1.0.0\n"}},
      // Every option explained, and every scene listed.
      {kQiro, "--help",
       {"usage: qiro", "--headless ", "--scene NAME ", "--data-dir DIR ", "--cache-dir DIR ", "--assets DIR ",
        "--scenes DIR ", "--api-endpoint URL ", "--network K ", "--seconds S ", "--step DT ", "--screen WxH ",
        "--script FILE ", "--trace FILE ", "--screenshot-at T:FILE ", "--no-pictures ", "--no-torch ",
        "--frame-log FILE ", "--set [OBJECT/PATH:]Component.field=VALUE", "--version ", "--help, -h ",
        "\n  Splash\n", "\n  MainMenu\n", "\n  ScanIt\n", "\n  TestWebService\n"}},
      {kServer, "--help",
       {"usage:", "commands:", "  serve ", "  set-version ", "  list-versions ", "  add-announcement ",
        "  list-announcements ", "  publish ", "  list-push-tokens ", "  seed-demo ", "  client-key ", "  target ", "  user ",
        "--version"}},
      {kBundle, "--help", {"usage: qiro-bundle", "commands:", "  inspect FILE ", "  validate FILE ", "  make-sample DIR ",
                           "--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const ProgramRun r = run(c.program, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // EXPECT rather than ASSERT, so one run reports every missing text.
    for (const std::string& text : c.says) EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  // The table above only searches for the text and would let extra output pass; this comparison is
  // exact.
  EXPECT_EQ(run(kQiro, "--version").output, "qiro 1.0.0\n") << "nothing else is printed";
}

TEST(Programs, TheRunnerNamesAMissingScenesFolderAndASetThatMatchedNothing) {
  testsupport::TempDir dir("qiro-programs");
  // The temporary directory is new and nothing creates "absent" in it.
  const ProgramRun missing = run(kQiro, "--headless --scenes " + shellQuoted((dir / "absent").string()));
  // The same exit code the runner gives for a frame log it can't write.
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.output.find("--scenes " + (dir / "absent").string() + ": no such folder"), std::string::npos)
      << missing.output;

  // The run is short but long enough to load a scene, which the last --set below needs in order to
  // find a Text.
  const std::string common = "--headless --no-pictures --network none --seconds 0.2 --data-dir " +
                             shellQuoted((dir / "data").string()) + " --api-endpoint http://127.0.0.1:9/vopa/qiro";
  // Three different outcomes in one run: a component type that doesn't exist, a known type at a
  // path that doesn't exist, and a setting that applies.
  const ProgramRun set = run(kQiro, common + " --set NoSuchComponent.field=1 --set Canvas/Nowhere:Text.text=x" +
                                 " --set Text.fontSize=30");
  // A --set that matched nothing is reported but doesn't fail the run.
  EXPECT_EQ(set.exitCode, 0) << set.output;
  EXPECT_NE(set.output.find("--set NoSuchComponent.field: no NoSuchComponent in any scene this run loaded"),
            std::string::npos)
      << set.output;
  EXPECT_NE(set.output.find("--set Canvas/Nowhere:Text.text: no Text at Canvas/Nowhere in any scene"), std::string::npos)
      << set.output;
  // The search text begins with "--set Text.", so the message about Canvas/Nowhere:Text.text can't
  // match it by accident.
  EXPECT_EQ(set.output.find("--set Text.fontSize"), std::string::npos) << "one that matched says nothing";
}

}  // namespace
