/*
 * Checks that a text script becomes a timed list of events which run as the clock passes them, and
 * that a scene dump hides secret values. Handlers are registered first, because parsing checks
 * names and argument counts against them. The parsed list is then loaded and stepped with absolute
 * times. The dump test starts a real app without graphics and sets the key fields itself, so it
 * knows what to look for.
 */
#include "apps/qiro/automation.h"

#include "apps/qiro/app.h"
#include "location/GALocationController.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Script, ParsesTimedEventsSortedByTimeAndRefusesBadLines) {
  qiro::ScriptPlayer player;
  player.on("tap", [](const qiro::ScriptEvent&) {}, 1);
  player.on("key", [](const qiro::ScriptEvent&) {}, 1);
  player.on("quit", [](const qiro::ScriptEvent&) {}, 0);
  auto events = player.parse("# a comment\n\n2.5 quit\n0.5 tap Canvas/Button  # press it\n1 key back\n");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "tap");
  EXPECT_EQ(events[0].args, std::vector<std::string>{"Canvas/Button"});
  // Comment and blank lines count too, so error messages point at the right line of the script.
  EXPECT_EQ(events[0].line, 4);
  EXPECT_DOUBLE_EQ(events[1].time, 1.0);
  EXPECT_EQ(events[2].name, "quit");

  struct Bad { const char* text; const char* message; } bad[] = {
      {"1.0 jump", "script line 1: unknown event 'jump'"},
      {"\nsoon tap X", "script line 2: 'soon' is no time"},
      {"-1 quit", "script line 1: '-1' is no time"},
      {"1.0", "script line 1: an event is missing"},
      {"1.0 tap", "script line 1: tap takes 1 argument(s), got 0"},
      {"1.0 quit now", "script line 1: quit takes 0 argument(s), got 1"},
  };
  for (auto& b : bad) {
    try {
      player.parse(b.text);
      // Reached when parse() accepts the line, which would otherwise pass unnoticed.
      ADD_FAILURE() << b.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
}

TEST(Script, EventsRunOnceWhenTheirTimeHasCome) {
  qiro::ScriptPlayer player;
  std::vector<std::string> ran;
  player.on("say", [&](const qiro::ScriptEvent& e) { ran.push_back(e.args.at(0)); }, 1);
  player.load(player.parse("0.5 say a\n0.5 say b\n1.0 say c\n"));
  player.step(0.4);
  EXPECT_TRUE(ran.empty());
  // An event is due when its time equals the clock, and events with the same time run in script
  // order.
  player.step(0.5);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  player.step(0.9);
  // The clock jumps past 1.0, and the event still runs, late but once.
  player.step(2.0);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_TRUE(player.finished());
}

// The runner's scene dump keeps keys out of its file, as the log and the trace do.
TEST(SceneDump, SecretFieldsAreMaskedAndTheRestStays) {
  testsupport::TempDir dir("qiro-dump");
  qiro::AppOptions o;
  o.dataDir = (dir / "data").string();
  o.apiEndpoint = "http://127.0.0.1:9/qiro";
  o.network = "wifi";
  o.headless = true;
  o.graphics = false;  // the dump is made from the scene, not from the screen
  qiro::App app(o);
  ASSERT_TRUE(app.start("Location"));
  app.engine().runFrames(1);
  GALocationController* controller = nullptr;
  app.engine().scene().forEach([&](platform::GameObject& g) {
    if (auto* c = g.getComponent<GALocationController>()) controller = c;
  });
  ASSERT_NE(controller, nullptr);
  controller->APIKEYFORANDROIDGEOCODING = "AIza-SECRET-KEY-1234";
  controller->APIKEYFORIOSGEOCODING = "";
  const std::string dump = qiro::dumpScene().dump(2);
  // Searching for the middle of the key also catches a value that was shortened or partly masked.
  EXPECT_EQ(dump.find("SECRET-KEY"), std::string::npos);
  EXPECT_NE(dump.find("\"APIKEYFORANDROIDGEOCODING\": \"***\""), std::string::npos);
  EXPECT_NE(dump.find("\"APIKEYFORIOSGEOCODING\": \"\""), std::string::npos) << "an unset key shows as unset";
  // Masking goes by field: the endpoint's entry is still in the dump.
  EXPECT_NE(dump.find("\"APIENDPOINT\""), std::string::npos);
}
