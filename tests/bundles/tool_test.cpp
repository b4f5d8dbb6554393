/*
 * Runs the bundle tool as a program of its own and judges it by exit code and captured output. The
 * tests go through runTool, which puts the quoted tool path before the arguments, and the ones
 * that need files first let the tool write its samples into a TempDir. The codes expected are 0
 * for success, 1 for a file that cannot be used and 2 for bad arguments.
 */
#include <gtest/gtest.h>


#include <cstdio>

#include "tests/bundles/test_support.h"
#include "tests/support/run_program.h"

namespace {

using ToolRun = testsupport::ProgramOutput;
using testsupport::shellQuoted;

// args is pasted in as it stands, so one string can carry several words; a caller must quote each
// path itself.
ToolRun runTool(const std::string& args) {
  return testsupport::runCapturing(shellQuoted(QIRO_BUNDLE_TOOL) + " " + args);
}

TEST(BundleTool, MakesSamplesValidatesAndReportsBrokenFiles) {
  bundles_test::TempDir dir;
  const std::string out = (dir.path() / "samples").string();
  ToolRun made = runTool("make-sample " + shellQuoted(out));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  for (const char* name : {"animated_model.glb", "three_templates.glb", "textures_only.glb"}) {
    ToolRun ok = runTool("validate " + shellQuoted(out + "/" + name));
    EXPECT_EQ(ok.exitCode, 0) << name << ": " << ok.output;
    EXPECT_EQ(ok.output, "ok\n");
  }

  // Half a GLB still starts with its header, which states the full length, so the complaint is
  // about truncation and not about the format.
  auto bytes = bundles_test::readFile(out + "/animated_model.glb");
  bytes.resize(bytes.size() / 2);
  const std::string broken = (dir.path() / "broken.glb").string();
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // tool opens the file.
  std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ToolRun bad = runTool("validate " + shellQuoted(broken));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find("error: " + broken + ": file is truncated"), std::string::npos) << bad.output;

  ToolRun missing = runTool("validate " + shellQuoted((dir.path() / "absent.glb").string()));
  EXPECT_EQ(missing.exitCode, 1);
}

TEST(BundleTool, InspectPrintsTheTreeAnimationsAndSounds) {
  bundles_test::TempDir dir;
  ASSERT_EQ(runTool("make-sample " + shellQuoted(dir.path().string())).exitCode, 0);
  ToolRun r = runTool("inspect " + shellQuoted((dir.path() / "animated_model.glb").string()));
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Leading blanks are part of the search and pin the tree's indentation. A cube with four
  // vertices per face has 6 x 4 = 24 vertices and 6 x 2 = 12 triangles.
  for (const char* expected : {"templates: 1", "      Cube  mesh 0", "        mainCollider", "boxCollider('model'",
                               "[0] Cube: 1 primitives, 24 vertices, 12 triangles", "[0] Spin: 1 channels, 1 s, wrap loop",
                               "tap -> Spin", "[0] tone: audio/wav"}) {
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
  }
}

TEST(BundleTool, BadArgumentsExitWithUsage) {
  // In order: no command, a command without its file, an unknown command, one file too many.
  for (const char* args : {"", "inspect", "unpack x.glb", "validate a b"}) {
    ToolRun r = runTool(args);
    EXPECT_EQ(r.exitCode, 2) << args;
    EXPECT_NE(r.output.find("usage: qiro-bundle"), std::string::npos) << args;
  }
}

}  // namespace
