// Every event of the runner's script vocabulary, run in process on the app as the runner makes it,
// and the vocabulary against the README's table.
#include "apps/qiro/app.h"
#include "apps/qiro/automation.h"
#include "platform/files/files.h"
#include "platform/input/input.h"
#include "platform/media/fullscreen_video.h"
#include "platform/net/reachability.h"
#include "platform/runtime/component.h"
#include "platform/runtime/log.h"
#include "platform/system/location.h"
#include "platform/system/system.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/scroll_rect.h"
#include "platform/ui/widgets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::ui::RectTransform;

// What the input step gave the components, frame by frame.
class InputProbe : public platform::Component {
  QIRO_COMPONENT(InputProbe)
 public:
  // Entries are "back" or a phase with whole coordinates, such as "began 30 40", in the order they
  // came. Nothing clears the list; each Probe scene builds a new probe.
  std::vector<std::string> seen;
  void update() override {
    namespace in = platform::input;
    if (in::backKeyDown()) seen.push_back("back");
    for (int i = 0; i < in::touchCount(); ++i) {
      in::Touch t = in::getTouch(i);
      // Phases other than began and ended are all written as "other", so tests should look for
      // those two.
      const char* phase = t.phase == in::TouchPhase::began   ? "began"
                          : t.phase == in::TouchPhase::ended ? "ended"
                                                             : "other";
      // The casts drop the fraction, so 30.9 is recorded as 30.
      seen.push_back(std::string(phase) + " " + std::to_string(static_cast<int>(t.position.x)) + " " +
                     std::to_string(static_cast<int>(t.position.y)));
    }
  }
};

// Shared ground for the tests below: open() builds an app on a scene, play() runs a script on it,
// and has(), index() and logged() search the trace lines gathered meanwhile. The app can be
// replaced within one test, but the lines and counters live on in the fixture, so a test that
// opens several apps must reset them itself.
class ScriptEvents : public ::testing::Test {
 public:
  // Declared before app, so it is destroyed after it and the data directory outlasts the app using
  // it.
  testsupport::TempDir dir{"qiro-script-events"};
  std::unique_ptr<qiro::App> app;
  std::vector<std::pair<double, std::string>> timed;
  std::vector<std::string> lines;
  int clicks = 0, dragEnds = 0;
  // Owned by the scene and set when the Probe scene is built, so it may be used only while an app
  // opened on "Probe" is alive.
  InputProbe* probe = nullptr;

  // Capture begins before any app exists, so lines traced during start-up are kept too.
  void SetUp() override { testsupport::captureTrace(timed, &lines); }
  void TearDown() override {
    // The app goes first, so whatever it traces while shutting down still has a capture to go to.
    app.reset();
    testsupport::stopTraceCapture();
  }

  // The app on `scene`; "Probe" is a screen of this test: a button, a list and an input probe.
  void open(const std::string& scene, bool pictures = false) {
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.headless = true;
    o.network = "wifi";
    o.graphics = pictures;
    app = std::make_unique<qiro::App>(o);
    // Registered before start(), which may ask for this scene by name. The listeners hold the
    // fixture, which outlives the app.
    app->engine().scenes().registerBuilder("Probe", [this](platform::Scene& s) {
      auto& canvas = s.createObject("Canvas");
      canvas.addComponent<platform::ui::Canvas>();
      auto& button = s.createObject("Button", &canvas.transform());
      button.addComponent<RectTransform>()->sizeDelta = {200, 100};
      button.addComponent<platform::ui::Image>();
      button.addComponent<platform::ui::Button>()->onClick.addListener(button, [this] { ++clicks; });
      auto& list = s.createObject("List", &canvas.transform());
      auto* listRect = list.addComponent<RectTransform>();
      listRect->sizeDelta = {400, 300};
      // The offset of 400 keeps the 300 high list clear of the 100 high button, so a tap or drag
      // aimed at one doesn't land on the other.
      listRect->anchoredPosition = {0, -400};
      list.addComponent<platform::ui::Image>();
      auto* scroll = list.addComponent<platform::ui::ScrollRect>();
      auto& content = s.createObject("Content", &list.transform());
      auto* rt = content.addComponent<RectTransform>();
      // Taller than the 300 high list, which leaves 700 to scroll.
      rt->sizeDelta = {400, 1000};
      scroll->content = rt;
      scroll->onEndDrag.addListener(*scroll, [this] { ++dragEnds; });
      probe = s.createObject("Probe").addComponent<InputProbe>();
    });
    ASSERT_TRUE(app->start(scene));
    app->engine().runFrames(2);
    ASSERT_EQ(app->engine().scene().name(), scene);
  }

  // Runs a script's lines from now on, for `seconds` of app time.
  void play(const std::string& script, double seconds = 0.5) {
    // The player lives only for this call. Its events are moved to start from now, fed in ahead of
    // each frame's input, and must all have run by the end.
    qiro::ScriptPlayer player;
    qiro::addScriptEvents(player, *app);
    // Script times count from now: the lines are shifted by the time the app has run.
    std::vector<qiro::ScriptEvent> events = player.parse(script);
    // If the app has run for 0.03 s, a line written for 0.1 plays at 0.13. Without the shift, a
    // script played late in a run would have its events bunched at the start.
    for (auto& e : events) e.time += app->engine().time();
    player.load(std::move(events));
    // Stepping before input lets a touch or key reach the components in the same frame.
    app->setBeforeInput([&] { player.step(app->engine().time()); });
    app->engine().runFor(seconds);
    // The hook refers to the local player, so it must be taken off before this function returns.
    app->setBeforeInput(nullptr);
    // Fails when a script holds events later than `seconds`, instead of leaving them unplayed
    // unnoticed.
    EXPECT_TRUE(player.finished());
  }

  // Compares the whole line; index() matches a beginning and logged() a part.
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  // Position of the first line with this beginning, or -1 when there is none.
  int index(const std::string& prefix) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  // Looks only at lines starting with "log ", so the same words in another kind of trace line
  // don't count.
  bool logged(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.rfind("log ", 0) == 0 && l.find(part) != std::string::npos; });
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

// One row per script event. The script is a function of the fixture because some rows need paths
// in its temporary directory or must write a file first; the check runs after the script, while
// the app is still alive.
struct Case {
  const char* event;
  const char* scene;
  std::function<std::string(ScriptEvents&)> script;
  std::function<void(ScriptEvents&)> check;
  bool pictures = false;
};

std::vector<Case> cases() {
  return {
      {"tap", "Probe", [](auto&) { return "0 tap Canvas/Button\n"; },
       [](ScriptEvents& t) { EXPECT_EQ(t.clicks, 1); }},
      {"touch", "Probe", [](auto&) { return "0 touch began 30 40\n0.1 touch ended 31 41\n"; },
       [](ScriptEvents& t) {
         EXPECT_NE(std::find(t.probe->seen.begin(), t.probe->seen.end(), "began 30 40"), t.probe->seen.end());
         EXPECT_NE(std::find(t.probe->seen.begin(), t.probe->seen.end(), "ended 31 41"), t.probe->seen.end());
       }},
      {"drag", "Probe", [](auto&) { return "0 drag Canvas/List 0 -100 0.2\n"; },
       [](ScriptEvents& t) { EXPECT_EQ(t.dragEnds, 1); }},
      {"key", "Probe", [](auto&) { return "0 key back\n"; },
       [](ScriptEvents& t) { EXPECT_EQ(std::count(t.probe->seen.begin(), t.probe->seen.end(), "back"), 1); }},
      {"push-token", "Probe", [](auto&) { return "0 push-token fcm abc123\n"; },
       [](ScriptEvents&) {
         // Nobody listened on this screen: the token waits for the first listener.
         std::string got;
         // The lambda must be called during registration, since got is read on the next statement.
         // got is declared before sub and so outlives it.
         platform::Subscription sub =
             platform::system::onPushToken([&](const std::string& p, const std::string& t) { got = p + " " + t; });
         EXPECT_EQ(got, "fcm abc123");
       }},
      {"network", "Probe", [](auto&) { return "0 network carrier\n"; },
       [](ScriptEvents&) { EXPECT_EQ(platform::net::reachability(), platform::net::Reachability::carrierData); }},
      {"target-result", "ScanIt",
       [](ScriptEvents& t) {
         // The stream is a temporary that closes at the end of this statement, so the file is
         // complete before the script reads it.
         std::ofstream(t.file("record.json")) << R"({"bundleAndroid": ""})";
         return "0 target-result poster c0ffee " + t.file("record.json") + "\n";
       },
       [](ScriptEvents& t) { EXPECT_TRUE(t.has("search-result \"poster\" \"c0ffee\"")); }},
      {"target", "ScanIt", [](auto&) { return "0 target-result poster c0ffee -\n0.2 target found poster\n"; },
       [](ScriptEvents& t) { EXPECT_TRUE(t.has("tracking found \"poster\"")); }},
      {"reco-event", "LegacyScan", [](auto&) { return "0 reco-event update-error no-network\n"; },
       [](ScriptEvents& t) { EXPECT_TRUE(t.logged("Cloud Reco update error no-network")); }},
      {"pause", "ScanIt", [](auto&) { return "0 pause\n"; },
       [](ScriptEvents& t) { EXPECT_TRUE(t.has("ar-camera paused")); }},
      {"resume", "ScanIt", [](auto&) { return "0 pause\n0.1 resume\n"; },
       [](ScriptEvents& t) { EXPECT_TRUE(t.has("ar-camera resumed")); }},
      {"screenshot", "Probe", [](ScriptEvents& t) { return "0 screenshot " + t.file("shot.png") + "\n"; },
       [](ScriptEvents& t) {
         // Returns from this lambda only: the loop carries on with the remaining cases, though the
         // test is then reported as skipped unless something fails.
         if (!t.app->hasPictures()) GTEST_SKIP() << "no graphics device on this machine";
         EXPECT_TRUE(t.has("screenshot " + t.file("shot.png")));
         EXPECT_TRUE(platform::files::readAllBytes(t.file("shot.png")).has_value());
       },
       true},
      {"location", "Probe", [](auto&) { return "0 location fix 1.5 2.5\n"; },
       [](ScriptEvents&) {
         auto& b = platform::location::backend();
         EXPECT_TRUE(b.isEnabledByUser());
         // Nothing on the Probe screen starts the backend, so the check does, and stops it again
         // when finished.
         b.start();
         EXPECT_EQ(b.status(), platform::location::Status::running);
         EXPECT_FLOAT_EQ(b.lastData().latitude, 1.5f);
         EXPECT_FLOAT_EQ(b.lastData().longitude, 2.5f);
         b.stop();
       }},
      {"dump", "Probe", [](ScriptEvents& t) { return "0 dump " + t.file("scene.json") + "\n"; },
       [](ScriptEvents& t) {
         auto text = platform::files::readAllText(t.file("scene.json"));
         ASSERT_TRUE(text);
         EXPECT_NE(text->find("\"Canvas/Button\""), std::string::npos);
       }},
      {"quit", "Probe", [](auto&) { return "0 quit\n"; },
       [](ScriptEvents& t) {
         // Both signs are wanted: the line in the trace and the flag on the engine.
         EXPECT_TRUE(t.has("quit"));
         EXPECT_TRUE(t.app->engine().quitRequested());
       }},
  };
}

TEST_F(ScriptEvents, EveryEventOfTheVocabularyDoesWhatItsNameSays) {
  std::set<std::string> tested;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.event);
    tested.insert(c.event);
    // The fixture is shared by all rows, so a count or line left from one case could make the next
    // one pass.
    clicks = dragEnds = 0;
    lines.clear();
    open(c.scene, c.pictures);
    play(c.script(*this));
    c.check(*this);
    // Without this, the next open() would build its new app before the assignment destroyed the
    // old one, and two would be alive at once.
    app.reset();
  }
  std::set<std::string> vocabulary;
  for (auto& kind : qiro::scriptEvents()) vocabulary.insert(std::string(kind.name));
  // Compares both ways: an event without a case fails, and so does a case for an event that no
  // longer exists.
  EXPECT_EQ(tested, vocabulary) << "each script event has its case here";
}

TEST_F(ScriptEvents, BadArgumentsAreOneErrorLineNamingTheScriptLineAndTheRunGoesOn) {
  open("Probe");
  // Wrong word counts are refused when a script is parsed; what only the handler can judge is an
  // error line when the event runs.
  play("0 touch sideways 1 2\n0 key home\n0 network satellite\n0 target gone poster\n0 location fix 1\n"
       "0 target-result poster c0ffee /no/such/record.json\n0.1 tap Canvas/Button\n");
  // Script lines are numbered from 1. For some events only the beginning is checked, which leaves
  // the rest of the wording free.
  for (const char* part : {"script line 1 (touch): touch takes began, moved or ended", "script line 2 (key): key takes back",
                           "script line 3 (network)", "script line 4 (target)", "script line 5 (location)",
                           "script line 6 (target-result): cannot read the metadata file"})
    EXPECT_TRUE(logged(part)) << part;
  EXPECT_EQ(clicks, 1) << "the later events still run";
  // An event made in code (not parsed) with the wrong word count is an error line too.
  qiro::ScriptPlayer player;
  qiro::addScriptEvents(player, *app);
  // The 9 is the script line the event claims to come from, which the error message must repeat;
  // the empty braces are its missing argument.
  player.load({{0, "tap", {}, 9}});
  // Steps the player by hand, without running a frame; a time one second ahead makes the event
  // due.
  player.step(app->engine().time() + 1);
  EXPECT_TRUE(logged("script line 9 (tap): tap takes 1 argument(s)"));
}

TEST_F(ScriptEvents, AVideoPlayingAtQuitEndsBeforeTheQuitLineHoweverTheAppQuits) {
  // The runner's script and the app's own quit (a quit button, the back key on the menu) alike.
  for (bool scripted : {true, false}) {
    SCOPED_TRACE(scripted ? "the script's quit" : "the app's quit");
    lines.clear();
    open("Probe");
    platform::FullscreenVideo::play("videos/howto.mp4");
    app->engine().runFrames(2);
    // Without a video really playing, the order checked below would mean nothing.
    ASSERT_TRUE(platform::FullscreenVideo::playing());
    if (scripted) play("0 quit\n");
    else platform::system::quit();
    // After the app's own quit no further frame is run, so both lines must be traced within that
    // call.
    const int end = index("fullscreen-video end videos/howto.mp4 closed");
    const int quit = index("quit");
    // A missing line gives -1, and a missing end line would then pass the comparison below.
    ASSERT_GE(end, 0);
    ASSERT_GE(quit, 0);
    EXPECT_LT(end, quit);
    // Closing the video on the way out must not lead to a second quit line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "quit"), 1);
    app.reset();
  }
}

// The README's script table names each event of the vocabulary, and nothing else.
TEST(ScriptVocabulary, MatchesTheReadmesTable) {
  std::ifstream in(qiro::sourceDir() + "/README.md");
  ASSERT_TRUE(in);
  std::set<std::string> documented;
  bool inSection = false, inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0) {
      // Any heading of level two or three ends the section, and only this exact title opens it.
      // Renaming it in the README leaves documented empty and the test fails.
      inSection = line == "### Automation script";
      inTable = false;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("| event", 0) == 0) {
      inTable = true;
      continue;
    }
    // Skips what comes before the table and the rule under its header row.
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    // The first line that isn't a row ends the table; a later one in the section is read only if
    // it has its own "| event" header.
    if (line.rfind("| ", 0) != 0) {
      inTable = false;
      continue;
    }
    // "| `pause` / `resume` | ..." : the first word of each code span of the first cell.
    const std::string cell = line.substr(2, line.find(" | ") - 2);
    // Steps from one opening backtick to the next by way of the closing one. In "`pause` /
    // `resume`" the first opens at 0 and closes at 6, and the search from 7 finds the second at
    // 10.
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1)) {
      const std::size_t close = cell.find('`', at + 1);
      // An opening backtick without a partner ends the cell.
      if (close == std::string::npos) break;
      std::string span = cell.substr(at + 1, close - at - 1);
      // Keeps the event name and drops its arguments: a span "key back" gives "key". With no
      // space, find gives npos and the whole span is kept.
      documented.insert(span.substr(0, span.find(' ')));
    }
  }
  std::set<std::string> vocabulary;
  for (auto& kind : qiro::scriptEvents()) vocabulary.insert(std::string(kind.name));
  EXPECT_EQ(documented, vocabulary);
}

}  // namespace
