// Shortening overflowing texts with " ..." on real font metrics.
#include "announcements/OverflowText.h"
#include "app_fixture.h"

#include "platform/files/files.h"
#include "platform/text/font.h"
#include "platform/text/text_layout.h"
#include "platform/text/utf8.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <functional>

using namespace anntest;

namespace {

// Used for the scene's text and for the measuring in fits(); if the two sizes differed, the
// expected cut positions would be wrong.
constexpr int kSize = 20;

const std::string kParagraph =
    "Point your camera at a poster and watch it come alive: models, videos and pictures appear right on the print, "
    "and they stay there while you walk around it.";

class Overflow : public AppFixture {
 protected:
  std::shared_ptr<platform::text::Font> font;
  float line = 0;  // one line's height

  // Prepares a scene with one text box. The builder has to be registered before start() asks for
  // the scene by name, and the two frames let the scene come up before a test resizes the box. The
  // line height comes from the real font, so box heights can be given in lines.
  void SetUp() override {
    AppFixture::SetUp();
    make("http://127.0.0.1:9/vopa/qiro");
    std::string error;
    font = platform::text::Font::load(platform::text::Font::defaultPath(platform::files::assetPath()), &error);
    ASSERT_TRUE(font) << error;
    line = font->metrics(kSize).lineHeight;
    engine().scenes().registerBuilder("Texts", [](platform::Scene& s) {
      auto& canvas = s.createObject("Canvas");
      canvas.addComponent<platform::ui::Canvas>();
      auto& box = s.createObject("Box", &canvas.transform());
      box.addComponent<platform::ui::RectTransform>();
      box.addComponent<platform::ui::Text>()->fontSize = kSize;
    });
    ASSERT_TRUE(app->start("Texts"));
    engine().runFrames(2);
  }

  platform::ui::Text& text() { return *find("Canvas/Box")->getComponent<platform::ui::Text>(); }
  // Sets the box and the text, then attaches the component, as the list does with its rows.
  OverflowText& shorten(const std::string& t, float width, float height) {
    find("Canvas/Box")->getComponent<platform::ui::RectTransform>()->sizeDelta = {width, height};
    text().setText(t);
    return *find("Canvas/Box")->addComponent<OverflowText>();
  }
  // Measures independently of the component how many characters of t are visible in a box of this
  // size. The tests derive the expected cut from this number instead of fixed strings, which would
  // depend on the font.
  int fits(const std::string& t, float width, float height) const {
    platform::text::TextStyle style;
    style.pixelSize = kSize;
    return platform::text::visibleCharacterCount(*font, t, style, width, height);
  }
};

}  // namespace

// A text is cut when it is both wider and taller than its box and at least two characters are
// visible. The cases break one condition at a time: the 12-line box is tall enough once the
// paragraph wraps, the one-letter lines are too tall but narrow, and the last two leave one or no
// character visible.
TEST_F(Overflow, OnlyTextsWiderAndTallerThanTheirBoxAreShortened) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    float lines;  // box height in lines
    bool shortened;
  } cases[] = {
      {"fits", "Short text", 400, 2.2f, false},
      {"long text in a two-line box", kParagraph, 300, 2.2f, true},
      {"a single long line in a box tall enough when wrapped", kParagraph, 300, 12, false},
      {"too tall, but no line wider than the box", "a\nb\nc\nd\ne\nf", 300, 2.2f, false},
      {"one visible character", "Wonderful world", 8, 1.2f, false},
      {"no visible character", kParagraph, 300, 0.5f, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float height = c.lines * line;
    const int n = fits(c.text, c.width, height);
    OverflowText& overflow = shorten(c.text, c.width, height);
    engine().runFrames(2);
    if (c.shortened) {
      // With n below 2 the cast of n - 2 to an unsigned type would wrap to a huge length and keep
      // the whole text.
      ASSERT_GE(n, 2);
      // With 40 visible characters, 38 are kept and the four of \" ...\" follow, which makes 42.
      // The result can therefore still be too long and be cut again in a later frame, so the trace
      // is searched for the first cut instead of reading the final text.
      std::string want = platform::text::utf8Prefix(c.text, static_cast<std::size_t>(n - 2)) + " ...";
      // Later frames may cut the shortened text again by the same rule; the first cut is this one.
      EXPECT_TRUE(has("text Canvas/Box " + platform::trace::quote(want)));
    } else {
      EXPECT_EQ(text().text(), c.text);
    }
    EXPECT_EQ(overflow.originText, c.text);
    // The box is reused by the next case. The frame after this call completes the removal, so that
    // shorten() attaches a fresh component with its own originText.
    platform::destroy(overflow);
    engine().frame();
  }
}

TEST_F(Overflow, RepeatedShorteningSettlesAndTheFullTextStaysInOriginText) {
  const std::string umlauts = "Grüße aus Köln: über Straßen, Plätze und Brücken führen Wege zu Türmen, Höfen und Gärten.";
  for (const std::string& t : {kParagraph, umlauts}) {
    SCOPED_TRACE(t);
    // The trace lines gathered for the first text would otherwise count among the changes of the
    // second.
    lines.clear();
    OverflowText& overflow = shorten(t, 260, 2.2f * line);
    engine().runFrames(30);
    const std::string settled = text().text();
    const auto changes = matching("text Canvas/Box").size();
    engine().runFrames(30);
    EXPECT_EQ(text().text(), settled);
    EXPECT_EQ(matching("text Canvas/Box").size(), changes) << "a settled text is not set again";
    EXPECT_TRUE(settled.ends_with(" ..."));
    // Lengths are compared in characters, as the umlauts take two bytes each in UTF-8.
    EXPECT_LT(platform::text::utf8Length(settled), platform::text::utf8Length(t));
    // Settled: it fits now, or the rule gives it back unchanged.
    const int n = fits(settled, 260, 2.2f * line);
    const bool fitsNow = static_cast<std::size_t>(n) == platform::text::utf8Length(settled);
    // The rule can reach a fixed point without fitting: of 50 characters 48 are visible, 46 are
    // kept and four added, giving the same 50 again.
    EXPECT_TRUE(fitsNow || platform::text::utf8Prefix(settled, static_cast<std::size_t>(n - 2)) + " ..." == settled);
    EXPECT_EQ(platform::text::decodeUtf8(settled).find(platform::text::kReplacementCharacter), std::u32string::npos)
        << "cut between characters, never inside one";
    EXPECT_EQ(overflow.originText, t);
    platform::destroy(overflow);
    engine().frame();
  }
}

TEST_F(Overflow, ASettledTextIsMeasuredAgainOnlyWhenTextBoxOrStyleChanges) {
  OverflowText& overflow = shorten(kParagraph, 260, 2.2f * line);
  engine().runFrames(30);
  const std::string settled = text().text();
  const auto measured = overflow.measurements();
  engine().runFrames(5);
  EXPECT_EQ(overflow.measurements(), measured) << "frames without a change measure nothing";
  auto* box = find("Canvas/Box")->getComponent<platform::ui::RectTransform>();
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a wider box", [&] { box->sizeDelta.x = 300; }},
      {"a new text", [&] { text().setText(kParagraph + " " + kParagraph); }},
      {"a larger font", [&] { text().fontSize = kSize + 4; }},
      {"bold", [&] { text().bold = true; }},
  };
  // The changes add up: the box stays 300 wide when the text is replaced, and the new text stays
  // when the font grows. Each case starts from the settled state its predecessor left.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = overflow.measurements();
    c.change();
    engine().frame();
    EXPECT_GT(overflow.measurements(), before);
    // A change can set off several cuts in a row, so the count is taken after they have had time
    // to end.
    engine().runFrames(30);
    const auto after = overflow.measurements();
    engine().runFrames(3);
    EXPECT_EQ(overflow.measurements(), after) << "settled again";
  }
  EXPECT_NE(text().text(), settled);
}
