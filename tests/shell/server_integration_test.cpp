// The start-up screen against the real content server on a loopback port, in process and through
// the qiro runner binary with an automation script.
#include "tests/support/run_program.h"
#include "app_fixture.h"
#include "server/content_server.h"
#include "shell/QIROUtility.h"

#include "platform/system/system.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using shelltest::AppFixture;

namespace {

// Call startServer() before make(), since the app's endpoint is taken from srv->baseUrl().
// Database and content live under the test's own dir.
class WithServer : public AppFixture {
 protected:
  std::unique_ptr<server::ContentServer> srv;
  void startServer() {
    std::filesystem::create_directories(dir / "content");
    // The app's shipped secret, as the operator configures it on the server.
    qiro::AppOptions probe;
    // The probe app is built and dropped before SECRETMESSAGE() is read below. Its separate data
    // folder keeps anything it stores away from the app under test, which must still see a first
    // start.
    probe.dataDir = (dir / "probe").string();
    probe.graphics = false;
    { qiro::App tmp(probe); }
    srv = std::make_unique<server::ContentServer>(server::ServerOptions{
        .dbPath = (dir / "qiro.db").string(), .contentDir = (dir / "content").string(),
        .secret = QIROUtility::SECRETMESSAGE(), .log = [](std::string_view) {}});
    ASSERT_TRUE(srv->start()) << srv->error();
  }
};

// A file that cannot be opened gives an empty string. Checks that some text is absent would then
// pass, so they need a check for present text beside them.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST_F(WithServer, VersionCheckAndPushRegistrationAgainstTheContentServer) {
  startServer();
  srv->database().setVersion("Android", "1.0.0");
  // With a 30 second period the timer cannot fire in the 1.2 seconds run here, so it is the push
  // token that sets the version check going.
  make(srv->baseUrl(), {"splashController.timeoutSec=30", "splashController.duration=0"});
  ASSERT_TRUE(app->start("Splash"));
  app->engine().runFor(0.2);
  platform::system::deliverPushToken("fcm", "device-token-0123456789");
  app->engine().runFor(1.0);
  EXPECT_TRUE(has("text Canvas/LogText \"Done ...\""));
  EXPECT_TRUE(has("text Canvas/LogText \"Latest version detected ...\""));
  EXPECT_TRUE(has("http-done 200 " + srv->baseUrl() + "/api/push/register"));
  EXPECT_EQ(scene(), "HowToUse");
  auto tokens = srv->database().listPushTokens();
  ASSERT_EQ(tokens.size(), 1u);
  // The token is delivered as "fcm" but registered under the platform name "GCM". The listing
  // gives its length, here 23, instead of its text.
  EXPECT_EQ(tokens[0].platform, "GCM");
  EXPECT_EQ(tokens[0].tokenLength, std::string("device-token-0123456789").size());
}

// Installed 1.0.0 against 1.0.1 differs in the third position, 0 below 1. Three seconds with a one
// second period leave room for repeated checks, and none of them may leave the screen.
TEST_F(WithServer, OutdatedInstallationStaysOnTheUpdateDialog) {
  startServer();
  srv->database().setVersion("Android", "1.0.1");
  make(srv->baseUrl(), {"splashController.timeoutSec=1"});
  ASSERT_TRUE(app->start("Splash"));
  app->engine().runFor(3.0);
  EXPECT_TRUE(has("text Canvas/LogText \"Version outdated ...\""));
  EXPECT_EQ(scene(), "Splash");
}

TEST_F(WithServer, TheRunnerBinaryFollowsAScriptAndWritesTheTrace) {
  startServer();
  srv->database().setVersion("Android", "0.9");
  auto script = dir / "script.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before the runner opens it.
  std::ofstream(script) << "# push a token, then quit\n"
                           "0.5 push-token fcm abcdefghijklmnopqrstuvwxyz\n"
                           "4.0 dump " << (dir / "dump.json").string() << "\n"
                           "6.0 key back\n"
                           "9.0 quit\n";
  auto trace = dir / "trace.txt";
  std::string exe = std::string(QIRO_BINARY_DIR) + "/apps/qiro/qiro";
  // The overrides come in both accepted forms, with and without a class name before the colon. The
  // 20 seconds are an upper limit that the script's quit at 9.0 should beat.
  std::vector<std::string> args = {exe, "--headless", "--no-pictures", "--data-dir", (dir / "run").string(), "--api-endpoint",
                                   srv->baseUrl(), "--seconds", "20", "--script", script.string(), "--trace",
                                   trace.string(), "--set", "splashController.timeoutSec=30",
                                   "--set", "SplashController:splashController.duration=0.5"};
  ASSERT_EQ(testsupport::runProgram(args), 0);
  std::string t = readFile(trace);
  EXPECT_NE(t.find("0.000 scene Splash\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" text Canvas/LogText \"Registering push notification (0%) ...\"\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" scene HowToUse\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" pref isFirstStart 1\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("abcdefghij"), std::string::npos) << "the push token is never traced";
  EXPECT_EQ(t.find(QIROUtility::SECRETMESSAGE()), std::string::npos) << "the secret is never traced";
  // The exact time shows that the script ended the run and not the time limit.
  EXPECT_NE(t.find("9.000 quit\n"), std::string::npos) << t;
  std::string dump = readFile(dir / "dump.json");
  // The dump is taken at 4.0, before the back key at 6.0 can leave HowToUse.
  EXPECT_NE(dump.find("\"scene\": \"HowToUse\""), std::string::npos);
}
