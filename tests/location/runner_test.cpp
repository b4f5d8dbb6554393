// The location diagnostic through the qiro runner: the script gives the device a position.
#include "tests/support/run_program.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Runs the built program as a separate process, so the trace file, the exit code and the requests
// the server received are the only evidence.
TEST(LocationRunner, AScriptedFixIsLookedUpAndLogged) {
  testsupport::TempDir dir{"qiro-location-runner"};
  testsupport::FaultServer server;
  server.route("/geo", {.status = 200, .body = R"({"results": [{"formatted_address": "Santiago, Chile"}]})",
                        .contentType = "application/json"});
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the program starts. It quits at 3 s, ahead of the 5 s limit passed below.
  std::ofstream(dir / "script.txt") << "0 location fix -33.4489 -70.6693 520 12\n3 quit\n";
  std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
  std::string trace = (dir / "trace.txt").string();
  std::vector<std::string> args = {exe, "--headless", "--no-pictures", "--scene", "Location", "--data-dir", (dir / "data").string(),
                                   "--script", (dir / "script.txt").string(), "--trace", trace, "--seconds", "5",
                                   "--set", "GALocationController.APIENDPOINT=" + server.url("/geo"),
                                   "--set", "GALocationController.APIKEYFORANDROIDGEOCODING=test-key-0123456789"};
  // The trace is read only after the program has ended with code 0.
  ASSERT_EQ(testsupport::runProgram(args), 0);
  std::ifstream in(trace);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string t = ss.str();
  // The text stops after the accuracy and a space, because the script gives no timestamp to
  // compare with.
  EXPECT_NE(t.find("log info \"Location: -33.4489 -70.6693 520 12 "), std::string::npos) << t;
  EXPECT_NE(t.find("Santiago, Chile"), std::string::npos) << t;
  EXPECT_EQ(t.find("test-key-0123456789"), std::string::npos) << "the key never reaches the trace";
  ASSERT_EQ(server.requests().size(), 1u);
  // The key must be in the request although it may not be in the trace.
  EXPECT_NE(server.requests()[0].target.find("latlng=-33.4489,-70.6693&key=test-key-0123456789"), std::string::npos)
      << server.requests()[0].target;
}
