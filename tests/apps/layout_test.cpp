// Every screen at the sizes people use: nothing a user can tap lies partly off the screen or on
// top of another, and no text runs out of its box. Checked from the scene dump's screenRect and
// textFits, as an outside checker of the runner would. With QIRO_LAYOUT_SHOTS=DIR set (and a
// graphics device) each case also leaves a screenshot there.
#include "apps/qiro/app.h"
#include "apps/qiro/automation.h"
#include "legacy_scan/MessagePanelScript.h"
#include "legacy_scan/cloudTrackableEventHandler.h"
#include "platform/json/json.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/ui/widgets.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::Json;

// Starts the app in process once for every pairing of a screen size and a state, then judges the
// layout from the rectangles in the scene dump. A State row is plain data: the test shows its
// objects, writes its texts, calls its prepare hook and runs one more frame before dumping.
// collect() walks the dump and sorts it into tappable elements, text rectangles and paths whose
// text overflows. The test drops what lies wholly off the screen, then holds the rest against the
// screen edges and against each other.
struct Screen {
  int width, height;
};

// Rows are filled by position, so the order of the fields matters. A row that needs prepare but no
// dialog must pass nullptr and {} for the two fields before it, as the classic scanner does.
struct State {
  const char* scene;
  const char* name;                // in failure messages and screenshot names
  // Activated in the order given, so a parent is listed ahead of the children shown with it. A
  // path the scene doesn't have stops the test.
  std::vector<const char*> shown;  // objects shown before checking (a dialog, hidden buttons)
  // Null means the whole scene counts. The limit also applies to the text rectangles compared for
  // overlap, but not to the textFits check, which covers every active object.
  const char* within = nullptr;    // a dialog: only what lies under it can be tapped
  // Each pair is an object path and its text. The object must carry a Text component, as the
  // result of getComponent is used directly.
  std::vector<std::pair<const char*, std::string>> texts = {};  // as the screen's code writes them
  // Called last, after the objects are shown and the texts written, so what it sets is what the
  // final frame works from.
  void (*prepare)(platform::Scene&) = nullptr;  // puts the screen's code into the state shown
};

// The classic scanner's panels follow its handler's state every frame, not their own activation.
void classicScannerDownloading(platform::Scene& scene) {
  // The scene must hold an ImageTarget with this handler, with its message panel script already in
  // mps: all three are used without a check.
  auto* handler = scene.find("ImageTarget")->getComponent<cloudTrackableEventHandler>();
  handler->isDownloading = true;
  handler->msgStatus = QIROUtility::MessageStatus::displayDownload;
  handler->mps->SetMessage(cloudTrackableEventHandler::progressText(1.0f), QIROUtility::MessageType::info);
}

struct Element {
  std::string path;
  float x, y, w, h;
};

// An object counts once a single enabled Button or Toggle is found on it. "enabled" is read for
// those two types alone, so entries of other types need not carry it.
bool interactive(const Json& object) {
  for (const Json& c : object.find("components")->asArray()) {
    const std::string type = c.find("type")->asString();
    if ((type == "Button" || type == "Toggle") && c.find("enabled")->asBool()) return true;
  }
  return false;
}

// The dump writes a rectangle as four numbers in the order x, y, width, height.
Element elementOf(const std::string& path, const Json& rect) {
  const auto& r = rect.asArray();
  return {path, static_cast<float>(r[0].asNumber()), static_cast<float>(r[1].asNumber()),
          static_cast<float>(r[2].asNumber()), static_cast<float>(r[3].asNumber())};
}

// Walks the tree depth first and appends to the three lists, so one set of lists can gather
// several root objects.
void collect(const Json& object, const std::string& within, std::vector<Element>& tappable,
             std::vector<Element>& texts, std::vector<std::string>& overflowing) {
  // Leaving here skips the children as well: nothing below an inactive object is active in the
  // hierarchy.
  if (!object.find("activeInHierarchy")->asBool()) return;
  const std::string path = object.find("path")->asString();
  // The added slash keeps siblings with a longer name out: for "Canvas/UpdatePanel", the path
  // "Canvas/UpdatePanel/Dialog" is inside but "Canvas/UpdatePanel2" would not be.
  const bool inside = within.empty() || path == within || path.rfind(within + "/", 0) == 0;
  if (inside && object.contains("screenRect") && interactive(object))
    tappable.push_back(elementOf(path, *object.find("screenRect")));
  if (inside && object.contains("textRect")) texts.push_back(elementOf(path, *object.find("textRect")));
  // Not limited to inside: text behind an open dialog still has to fit its box.
  if (object.contains("textFits") && !object.find("textFits")->asBool()) overflowing.push_back(path);
  // Children are visited even when this object is outside the dialog, because the way to
  // "Canvas/UpdatePanel" leads through "Canvas", which is itself outside.
  for (const Json& child : object.find("children")->asArray()) collect(child, within, tappable, texts, overflowing);
}

// True when one path is an ancestor of the other, in either order. Two elements with the same path
// are not nested, so they are still compared.
bool nested(const std::string& a, const std::string& b) { return b.rfind(a + "/", 0) == 0 || a.rfind(b + "/", 0) == 0; }

// ox and oy are the width and height of the shared area, negative when there is a gap. Both must
// exceed eps: a box from x 0 to 100 and one starting at 99.8 share 0.2, which at eps 0.5 is no
// overlap.
bool overlap(const Element& a, const Element& b, float eps) {
  const float ox = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const float oy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return ox > eps && oy > eps;
}

// Merely touching an edge counts as off: a panel at x -200 with width 200 ends at 0, which isn't
// greater than 0.
bool onScreen(const Element& e, const Screen& s) { return e.x < s.width && e.y < s.height && e.x + e.w > 0 && e.y + e.h > 0; }

}  // namespace

TEST(Layout, EveryScreenFitsEverySize) {
  const Screen screens[] = {{540, 960}, {720, 1280}, {1080, 1920}, {1280, 720}};
  const std::vector<State> states = {
      {"Splash", "start-up", {}},
      {"Splash", "update dialog", {"Canvas/UpdatePanel"}, "Canvas/UpdatePanel",
       {{"Canvas/UpdatePanel/Dialog/DescriptionText",
         "There is a new version in the app store (12.10.3).\nPlease update now to enjoy the new features!"}}},
      {"Splash", "retry panel", {"Canvas/RetryPanel"}, "Canvas/RetryPanel"},
      {"MainMenu", "menu", {}},
      {"HowToUse", "how-to-use", {}},
      {"ScanIt", "scan",
       {"Canvas/Overlay/CallToAction", "Canvas/Overlay/CallToAction/ShareButton", "Canvas/Overlay/CallToAction/LinkButton",
        "Canvas/Overlay/CallToAction/CouponButton", "Canvas/Overlay/CallToAction/PhoneButton"}},
      {"ScanIt", "download question", {"Canvas/DownloadDialog"}, "Canvas/DownloadDialog"},
      {"Settings", "settings", {}},
      {"Settings", "cache emptied", {"Canvas/ClearedDialog"}, "Canvas/ClearedDialog"},
      {"WhatsNew", "announcements", {}},
      {"Location", "location", {}},
      {"TestImage", "test image", {}},
      {"TestBundle", "test bundle", {}},
      {"TestBundleWeb", "test bundle web", {}},
      {"TestWebService", "test web service", {}},
      {"LegacyScan", "classic scanner",
       {"Canvas/CallToActionPanel", "Canvas/CallToActionPanel/ShareButton", "Canvas/CallToActionPanel/CallButton",
        "Canvas/CallToActionPanel/WebLinkButton", "Canvas/CallToActionPanel/CouponButton",
        "Canvas/StayOnScreenCloseButton"},
       nullptr,
       {},
       classicScannerDownloading},
      {"LegacyScan", "classic download question", {"Canvas/DownloadDialog"}, "Canvas/DownloadDialog"},
      {"LegacyScan", "classic share state", {"Canvas/ScreenCaptureBG"}, "Canvas/ScreenCaptureBG"},
  };
  const char* shots = std::getenv("QIRO_LAYOUT_SHOTS");
  // Declared outside the loops so that it outlives each app; every run gets the same data
  // directory inside it.
  testsupport::TempDir dir("qiro-layout");
  for (const Screen& screen : screens) {
    for (const State& state : states) {
      const std::string name = std::string(state.scene) + " (" + state.name + ") at " + std::to_string(screen.width) +
                               "x" + std::to_string(screen.height);
      // The checks are shared by all pairings, so the trace is what ties a failure to its scene,
      // state and size. A failed ASSERT ends the whole test, while a failed EXPECT lets the
      // remaining pairings run.
      SCOPED_TRACE(name);
      qiro::AppOptions o;
      o.dataDir = (dir / "data").string();
      o.apiEndpoint = "http://127.0.0.1:9/qiro";  // nothing answers: the screens stay as they open
      o.network = "wifi";
      o.headless = true;
      o.screenWidth = screen.width;
      o.screenHeight = screen.height;
      // Layout needs no graphics, so a device is asked for only when screenshots are wanted.
      o.graphics = shots != nullptr;
      qiro::App app(o);
      ASSERT_TRUE(app.start(state.scene));
      app.engine().runFrames(3);
      // A screen that moved on by itself during those frames would otherwise be checked under the
      // wrong name.
      ASSERT_EQ(app.engine().scene().name(), state.scene);
      for (const char* path : state.shown) {
        platform::GameObject* g = app.engine().scene().find(path);
        ASSERT_NE(g, nullptr) << path;
        g->setActive(true);
      }
      for (const auto& [path, text] : state.texts) {
        platform::GameObject* g = app.engine().scene().find(path);
        ASSERT_NE(g, nullptr) << path;
        g->getComponent<platform::ui::Text>()->setText(text);
      }
      if (state.prepare) state.prepare(app.engine().scene());
      // Gives layout and the components' updates a frame to take in the new state; without it the
      // dump could still show the old rectangles.
      app.engine().runFrames(1);
      // With no device the pictures are skipped but the layout checks below still run.
      if (shots && app.hasPictures()) {
        std::string file = std::string(shots) + "/" + state.scene + "-" + state.name + "-" +
                           std::to_string(screen.width) + "x" + std::to_string(screen.height) + ".png";
        for (char& c : file) if (c == ' ') c = '_';
        app.screenshot(file);
        app.engine().runFrames(1);
      }
      const Json dump = qiro::dumpScene();
      std::vector<Element> tappable, texts;
      std::vector<std::string> overflowing;
      // A std::string can't be made from a null pointer, so a null within becomes the empty
      // string, which collect() reads as no limit.
      for (const Json& root : dump.find("objects")->asArray())
        collect(root, state.within ? state.within : "", tappable, texts, overflowing);
      // Half a pixel of slack for rounding in the float rectangles: on a 540 wide screen a right
      // edge at 540.5 passes and 541 fails.
      const float eps = 0.5f;
      // Wholly off the screen is parked out of sight (a panel that slides in); partly is cut off.
      std::erase_if(tappable, [&](const Element& e) { return !onScreen(e, screen); });
      // Texts parked out of sight must not clash with visible ones. A text partly off the screen
      // stays in the list, though only tappable elements are held to the edges.
      std::erase_if(texts, [&](const Element& e) { return !onScreen(e, screen); });
      for (const Element& e : tappable) {
        EXPECT_TRUE(e.x >= -eps && e.y >= -eps && e.x + e.w <= screen.width + eps && e.y + e.h <= screen.height + eps)
            << e.path << " lies partly off the screen: " << e.x << "," << e.y << " " << e.w << "x" << e.h;
      }
      // Starting j at i + 1 compares each pair once and no element with itself.
      for (std::size_t i = 0; i < tappable.size(); ++i) {
        for (std::size_t j = i + 1; j < tappable.size(); ++j) {
          // A control inside another lies on top of it by design.
          if (nested(tappable[i].path, tappable[j].path)) continue;
          EXPECT_FALSE(overlap(tappable[i], tappable[j], eps)) << tappable[i].path << " overlaps " << tappable[j].path;
        }
      }
      // Drawn text on drawn text is unreadable (a title over its message).
      for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j)
          EXPECT_FALSE(overlap(texts[i], texts[j], eps)) << "the text of " << texts[i].path << " runs over " << texts[j].path;
      for (const std::string& path : overflowing) ADD_FAILURE() << "the text of " << path << " runs out of its box";
    }
  }
}
