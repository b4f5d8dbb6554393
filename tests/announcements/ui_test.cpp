// The UI pieces the announcements screen stands on: rich text markup, the vertical layout, the
// scroll view with its drags and elastic ends, purge hooks.
#include "app_fixture.h"

#include "apps/qiro/automation.h"
#include "platform/input/input.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/resources.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/scroll_rect.h"
#include "platform/ui/widgets.h"

#include <stdexcept>

using namespace anntest;
using platform::ui::RectTransform;

// Each case gives the visible text and the number of style runs. A run ends where the style
// changes, so \"a <b>bold</b> word\" gives three, while nested tags with no text between them give
// one. Unknown tags, bad colours and a closing tag without an opener stay visible, but an opener
// that is left open is applied and removed from the text.
TEST(RichTextMarkup, TagsBecomeStylesAndEverythingElseStaysText) {
  struct Case {
    const char* markup;
    const char* plain;
    std::size_t runs;
  } cases[] = {
      {"plain", "plain", 1},
      {"a <b>bold</b> word", "a bold word", 3},
      {"<b><i>both</i></b>", "both", 1},
      {"<color=#FF0000>red</color> and <color=\"#00FF0080\">green</color>", "red and green", 3},
      {"a < b and c > d", "a < b and c > d", 1},
      {"<u>unknown</u>", "<u>unknown</u>", 1},
      {"closing </b> with nothing open", "closing </b> with nothing open", 1},
      {"<color=red>bad colour</color>", "<color=red>bad colour</color>", 1},
      {"<b>left open", "left open", 1},
      {"", "", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.markup);
    auto parsed = platform::ui::parseRichText(c.markup);
    EXPECT_EQ(parsed.plain, c.plain);
    EXPECT_EQ(parsed.runs.size(), c.runs);
    std::string joined;
    // The runs joined together must give the plain text, so no character is lost or doubled at a
    // style change.
    for (auto& r : parsed.runs) joined += r.text;
    EXPECT_EQ(joined, parsed.plain);
  }
  // The four runs are \"a \", \"b\", \"c\" and \"d\". Italic is added to the bold around it, and
  // both have ended when the colour begins.
  auto styled = platform::ui::parseRichText("a <b>b<i>c</i></b><color=#0000FF>d</color>");
  ASSERT_EQ(styled.runs.size(), 4u);
  EXPECT_TRUE(styled.runs[1].bold && !styled.runs[1].italic);
  EXPECT_TRUE(styled.runs[2].bold && styled.runs[2].italic);
  ASSERT_TRUE(styled.runs[3].color);
  EXPECT_EQ(*styled.runs[3].color, (platform::Color{0, 0, 1, 1}));
  EXPECT_FALSE(styled.runs[3].bold);
}

TEST(RichTextMarkup, LinksAreSpansOfThePlainText) {
  auto parsed = platform::ui::parseRichText(
      "Grüße: <link=\"https://a.example/x?y=1\">ein <b>Link</b></link>, <link=https://b.example>two</link>"
      "<link=https://b.example>three</link>");
  EXPECT_EQ(parsed.plain, "Grüße: ein Link, twothree");
  ASSERT_EQ(parsed.links.size(), 3u);
  EXPECT_EQ(parsed.links[0].url, "https://a.example/x?y=1");
  // \"Grüße: \" has seven characters but nine bytes, so a byte offset would give 9 here. The first
  // link covers 7 to 14, the comma and space take 15 and 16, and the second link starts at 17.
  EXPECT_EQ(parsed.links[0].firstChar, 7) << "counted in code points";
  EXPECT_EQ(parsed.links[0].charCount, 8) << "one span across the bold part";
  EXPECT_EQ(parsed.links[1].firstChar, 17);
  EXPECT_EQ(parsed.links[1].charCount, 3);
  EXPECT_EQ(parsed.links[2].firstChar, 20) << "the same URL opened again is its own link";
}

namespace {

class ScrollView : public AppFixture {
 protected:
  int clicks = 0;
  std::vector<glm::vec2> reported;
  int dragEnds = 0;

  // A 400 x 1000 list in the middle of the 720 x 1280 screen with `rows` rows of 200 pixels.
  void build(int rows, glm::vec4 padding = {0, 0, 0, 0}, float spacing = 0) {
    make("http://127.0.0.1:9/vopa/qiro");
    // A test may call build() several times, so the counters start again with each new app.
    clicks = dragEnds = 0;
    reported.clear();
    engine().scenes().registerBuilder("List", [rows, padding, spacing, this](platform::Scene& s) {
      auto& canvas = s.createObject("Canvas");
      canvas.addComponent<platform::ui::Canvas>();
      auto& list = s.createObject("List", &canvas.transform());
      list.addComponent<RectTransform>()->sizeDelta = {400, 1000};
      list.addComponent<platform::ui::Image>();
      auto* scroll = list.addComponent<platform::ui::ScrollRect>();
      auto& content = s.createObject("Content", &list.transform());
      auto* rt = content.addComponent<RectTransform>();
      // The content hangs from the top edge and spans the list's width. With a zero sizeDelta its
      // height is left to the layout group, and growing extends it downwards.
      rt->anchorMin = {0, 1};
      rt->anchorMax = {1, 1};
      rt->pivot = {0.5f, 1};
      rt->sizeDelta = {0, 0};
      auto* layout = content.addComponent<platform::ui::VerticalLayoutGroup>();
      layout->padding = padding;
      layout->spacing = spacing;
      scroll->content = rt;
      for (int i = 0; i < rows; ++i) {
        auto& row = s.createObject("Row" + std::to_string(i), &content.transform());
        // The width of 50 is deliberately unlike the final one: the layout stretches the rows to
        // the content's width minus the padding, while the height of 200 is kept.
        row.addComponent<RectTransform>()->sizeDelta = {50, 200};
        row.addComponent<platform::ui::Image>();
        row.addComponent<platform::ui::Button>()->onClick.addListener(row, [this] { ++clicks; });
      }
      scroll->onValueChanged.addListener(*scroll, [this](glm::vec2 v) { reported.push_back(v); });
      scroll->onEndDrag.addListener(*scroll, [this] { ++dragEnds; });
    });
    ASSERT_TRUE(app->start("List"));
    engine().runFrames(3);
  }
  platform::ui::ScrollRect& scroll() { return *find("Canvas/List")->getComponent<platform::ui::ScrollRect>(); }
  platform::ui::Rect rectOf(const std::string& path) { return RectTransform::rectOf(*find(path)); }
  // Drags from the list's centre and lets go; returns the last position reported during it.
  glm::vec2 pull(glm::vec2 delta, double seconds = 0.2) {
    reported.clear();
    EXPECT_TRUE(qiro::drag("Canvas/List", delta, seconds));
    // One frame more than the drag's duration completes the movement but not the release. The
    // caller can look at the held state first and then run on to see the list let go.
    engine().runFor(seconds + 1.0 / 60);
    EXPECT_TRUE(scroll().dragging()) << "still down";
    EXPECT_FALSE(reported.empty());
    // The expectation above does not end the function, so an empty list has to be handled before
    // back() is called.
    return reported.empty() ? glm::vec2{} : reported.back();
  }
};

}  // namespace

// The padding is read as left 10, right 30, top 20, bottom 40. Three rows with two gaps give 20 +
// 600 + 10 + 40 = 670 pixels.
TEST_F(ScrollView, TheLayoutStacksRowsInsideThePaddingAndFitsTheContent) {
  build(3, {10, 30, 20, 40}, 5);
  const auto content = rectOf("Canvas/List/Content");
  const auto list = rectOf("Canvas/List");
  EXPECT_FLOAT_EQ(content.height, 20 + 3 * 200 + 2 * 5 + 40);
  EXPECT_FLOAT_EQ(content.y + content.height, list.y + list.height) << "short content rests at the top";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto row = rectOf("Canvas/List/Content/Row" + std::to_string(i));
    // Positions grow upwards, so a row's top is y + height. Row 1 starts 20 + 205 = 225 pixels
    // below the content's top.
    EXPECT_FLOAT_EQ(row.y + row.height, content.y + content.height - 20 - i * 205.0f);
    EXPECT_FLOAT_EQ(row.height, 200);
    EXPECT_FLOAT_EQ(row.x, content.x + 10);
    EXPECT_FLOAT_EQ(row.width, content.width - 40);
  }
  // Hiding the middle row takes away its height and one gap: 20 + 400 + 5 + 40 = 465. The layout
  // follows in the next frame.
  find("Canvas/List/Content/Row1")->setActive(false);
  engine().frame();
  EXPECT_FLOAT_EQ(rectOf("Canvas/List/Content").height, 20 + 2 * 200 + 5 + 40) << "inactive rows take no room";
}

TEST_F(ScrollView, ThePositionIsNormalisedOverTheHiddenLengthAndGoesPastTheEndsElastically) {
  build(8);  // 1600 pixels of content in a 1000 pixel view
  EXPECT_FLOAT_EQ(scroll().normalizedPosition().y, 1);
  // The position is 1 at the top and 0 at the bottom, so scrolling 300 of 600 pixels down gives 1
  // - 300 / 600 = 0.5.
  glm::vec2 v = pull({0, 300});  // the finger moves up: the content follows, lower rows come in
  EXPECT_NEAR(v.y, 0.5, 1e-3) << "300 of the 600 hidden pixels";
  engine().runFor(1.0);
  EXPECT_EQ(dragEnds, 1);
  EXPECT_GE(scroll().normalizedPosition().y, 0);

  build(8);
  v = pull({0, -120});  // pulled down past the top
  EXPECT_GT(v.y, 1);
  // If the content followed the finger fully, 120 pixels would give 1.2; the elastic end has to
  // stay below that.
  EXPECT_LT(v.y, 1 + 120.0f / 600) << "past the end the content follows the finger less";
  EXPECT_EQ(dragEnds, 0);
  engine().runFor(1.0);
  EXPECT_EQ(dragEnds, 1);
  EXPECT_NEAR(scroll().normalizedPosition().y, 1, 1e-3) << "sprung back to the top";
  EXPECT_NEAR(reported.back().y, 1, 1e-3) << "and said so";

  // Nothing is hidden here, so the hidden length cannot serve as divisor. Measured against the
  // view, a full follow would give 1 + 300 / 1000 = 1.3, the upper bound below.
  build(2);  // 400 pixels in a 1000 pixel view: a pull counts against the view's height
  v = pull({0, -300});
  EXPECT_GT(v.y, 1.05);
  EXPECT_LT(v.y, 1.3);
  engine().runFor(1.0);
  EXPECT_NEAR(scroll().normalizedPosition().y, 1, 1e-3);
}

TEST_F(ScrollView, AReleasedFlickGlidesOnAndStopsInsideTheEnds) {
  // 2400 pixels of content hide 1400. The drag uses 200 of them and ends near 0.857, which leaves
  // room to glide on before the bottom.
  build(12);
  pull({0, 200}, 0.1);
  const float atRelease = scroll().normalizedPosition().y;
  engine().runFor(0.2);
  EXPECT_LT(scroll().normalizedPosition().y, atRelease) << "it keeps moving the way it was flicked";
  // Long enough for the glide to die out; the velocity is then compared with exactly zero, not
  // with a tolerance.
  engine().runFor(5.0);
  EXPECT_EQ(scroll().velocity(), glm::vec2(0, 0));
  EXPECT_GE(scroll().normalizedPosition().y, -1e-3);
  EXPECT_LE(scroll().normalizedPosition().y, 1 + 1e-3);
}

TEST_F(ScrollView, ADragThatStartsOnARowDoesNotClickItButATapDoes) {
  build(3);
  ASSERT_TRUE(qiro::drag("Canvas/List/Content/Row0", {0, 200}, 0.2));
  engine().runFor(1.0);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(dragEnds, 1);
  // A movement of 4 pixels counts as a tap: the click goes up to 1 and no second drag end is
  // reported. The long drag before it did the opposite.
  ASSERT_TRUE(qiro::drag("Canvas/List/Content/Row0", {0, 4}, 0.05)) << "less than the drag threshold";
  engine().runFor(0.5);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(dragEnds, 1);
  ASSERT_TRUE(qiro::tap("Canvas/List/Content/Row1"));
  engine().runFrames(3);
  EXPECT_EQ(clicks, 2);
}

TEST(PurgeHooks, EveryLiveHookRunsOnceInOrderAndAThrowingOneStopsNoOther) {
  std::vector<std::string> ran;
  platform::log::setStderr(false);
  std::vector<std::string> logged;
  platform::log::setSink([&](platform::log::Level, std::string_view t) { logged.emplace_back(t); });
  // Declared ahead of the hooks so that b's callback can reach the handle of a hook that is
  // registered after it.
  platform::PurgeHook later;
  platform::PurgeHook a = platform::addPurgeHook([&] { ran.push_back("a"); });
  platform::PurgeHook b = platform::addPurgeHook([&] {
    ran.push_back("b");
    later.reset();  // removed while the release runs: not called any more
    throw std::runtime_error("broken cache");
  });
  later = platform::addPurgeHook([&] { ran.push_back("later"); });
  platform::PurgeHook c;
  {
    // The handle owns the registration, so leaving the block removes this hook before anything is
    // released.
    platform::PurgeHook gone = platform::addPurgeHook([&] { ran.push_back("gone"); });
  }
  // The count covers a and b: a hook that throws is counted too, but one removed during the pass
  // is not.
  EXPECT_EQ(platform::releaseUnreferencedResources(), 2);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("broken cache"), std::string::npos);
  // The registration keeps its place when the handle moves, so a still runs before b.
  c = std::move(a);
  ran.clear();
  platform::releaseUnreferencedResources();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"})) << "a moved handle keeps its hook";
  c.reset();
  b.reset();
  EXPECT_EQ(platform::releaseUnreferencedResources(), 0);
  // The sink refers to the local vector and both log settings are global, so they are put back
  // before the test returns.
  platform::log::setSink(nullptr);
  platform::log::setStderr(true);
}
