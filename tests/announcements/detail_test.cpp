// The detail view: opening from a row, the slide, the picture through the image cache, back.
#include "screen_fixture.h"

#include "announcements/genericMove.h"
#include "apps/qiro/automation.h"
#include "platform/input/input.h"
#include "platform/ui/rect_transform.h"

using namespace anntest;
using testsupport::Route;

namespace {

// Has to be longer than the text a list row shows, so that the row's shortened form and the full
// text in the detail view differ.
const std::string kLong =
    "This spring, posters in stations and shops carry new content. Look for the sign, scan the poster and collect "
    "the coupon links that come with some of them. The campaign runs until the end of May; new posters are added "
    "every week, so come back and scan again. One more sentence to be sure it overflows.";

class Detail : public ScreenFixture {
 protected:
  // Serves a single record with id 4, which gives the row the path Canvas/ScrollView/Content/4
  // that the tests tap. The override names a placeholder of its own, so a cleared picture can be
  // recognised by its sprite.
  void openWith(std::optional<std::string> contentImage, std::vector<std::string> overrides = {}) {
    Record r;
    r.id = "4";
    r.title = "Spring";
    r.content = kLong;
    r.contentImage = std::move(contentImage);
    serveFeed({r});
    overrides.push_back("DetailViewController.loadingImagePanel=images/wait.png");
    open(overrides);
  }
  platform::ui::Image& image() { return *detail().detailPanel->contentImage; }
  std::string title() { return detail().detailPanel->contentTitle->text(); }
  std::string description() { return detail().detailPanel->contentDescription->text(); }
  float panelX() { return find("Canvas/DetailPanel")->getComponent<platform::ui::RectTransform>()->anchoredPosition.x; }
  // Runs one frame so that the queued key has been handled when the call returns.
  void back() {
    platform::input::queueBackKey();
    engine().frame();
  }
};

}  // namespace

TEST_F(Detail, ATapSlidesThePanelInAtOnceAndFillsItHalfASecondLater) {
  pictures->route("/big/spring.png", pngRoute(16, 9, kBlue));
  openWith(picture("/big/spring.png"));
  auto* row = rows().at(0);
  EXPECT_TRUE(panel(row).description->text().ends_with(" ...")) << "the row shows the text shortened";
  const float out = panelX();
  ASSERT_TRUE(qiro::tap("Canvas/ScrollView/Content/4"));
  // The tap takes effect in a later frame. Stopping at the first frame that reports the detail
  // view makes the time read after the loop the start of the slide, from which the half second is
  // measured.
  for (int i = 0; i < 5 && !detail().isInDetailView; ++i) engine().frame();
  ASSERT_TRUE(detail().isInDetailView);
  const double tapped = engine().time();
  EXPECT_EQ(panelX(), out) << "the first step of a slide does not move";
  engine().frame();
  EXPECT_LT(panelX(), out) << "sliding in";
  EXPECT_EQ(title(), "");
  // One frame and 0.45 s end just short of the fill at 0.5 s, and the next 0.1 s passes it.
  engine().runFor(0.45);
  EXPECT_EQ(title(), "") << "not before 0.5 s";
  engine().runFor(0.1);
  EXPECT_EQ(title(), "Spring");
  EXPECT_EQ(description(), kLong) << "the whole text, not the row's shortened one";
  EXPECT_NEAR(when("text Canvas/DetailPanel/ContentTitle \"Spring\"") - tapped, 0.5, 0.04);
  engine().runFor(0.2);
  ASSERT_TRUE(image().picture);
  EXPECT_EQ(image().picture->width, 16);
  EXPECT_EQ(pictureRequests(), (std::vector<std::string>{"/big/spring.png"}));
  EXPECT_TRUE(std::filesystem::exists(cached("spring.png")));
  engine().runFor(1.0);
  EXPECT_NEAR(panelX(), 0, 1) << "in place once the slide has run";

  // Back closes the detail view first and clears it; the screen stays.
  back();
  EXPECT_FALSE(detail().isInDetailView);
  EXPECT_EQ(title(), "");
  EXPECT_EQ(description(), " ");
  EXPECT_FALSE(image().picture);
  EXPECT_EQ(image().sprite, "images/wait.png");
  engine().runFor(1.2);
  EXPECT_NEAR(panelX(), out, 1);
  EXPECT_EQ(scene(), "WhatsNew");
  back();
  engine().runFor(0.3);
  EXPECT_EQ(scene(), "MainMenu") << "the second back leaves the screen";
}

TEST_F(Detail, BackDuringTheSlideInClosesAndTheLateFillStillLands) {
  pictures->route("/big/late.png", pngRoute(4, 4, kGreen));
  openWith(picture("/big/late.png"));
  ASSERT_TRUE(qiro::tap("Canvas/ScrollView/Content/4"));
  // 0.2 s is before the fill at 0.5 s, so back arrives while it is pending. The later 0.6 s brings
  // the total past 0.5 s.
  engine().runFor(0.2);
  ASSERT_TRUE(detail().isInDetailView);
  back();
  EXPECT_FALSE(detail().isInDetailView);
  EXPECT_EQ(scene(), "WhatsNew");
  EXPECT_EQ(description(), " ");
  engine().runFor(0.6);
  EXPECT_EQ(title(), "Spring") << "the pending fill writes into the hidden panel";
  EXPECT_TRUE(image().picture);
  EXPECT_FALSE(detail().isInDetailView);
}

TEST_F(Detail, ACachedPictureIsShownWithoutARequestEvenOffline) {
  pictures->route("/big/cached.png", pngRoute(6, 6, kRed));
  const std::string url = picture("/big/cached.png");
  openWith(url);
  qiro::tap("Canvas/ScrollView/Content/4");
  engine().runFor(1.0);
  ASSERT_EQ(pictureRequests().size(), 1u);

  // The data folder outlives both resets, so the second app can only take the picture from the
  // file stored by the first. The trace is emptied after the old app is gone, which leaves the
  // check for GET lines to the second run.
  pictures.reset();
  app.reset();
  lines.clear();
  openWith(url);
  qiro::tap("Canvas/ScrollView/Content/4");
  engine().runFor(1.0);
  ASSERT_TRUE(image().picture);
  EXPECT_EQ(image().picture->pixel(0, 0), kRed);
  EXPECT_TRUE(matching("http GET").empty());
}

TEST_F(Detail, PicturesThatCannotBeShownLeaveThePlaceholderOrWhatWasThere) {
  std::filesystem::create_directories(dir / "data");
  // A file already lying at the cache name counts as a hit, so this case must send no request
  // although its content cannot be shown.
  std::ofstream(cached("junk.png")) << "junk";
  pictures->route("/big/missing.png", Route{.status = 404, .body = "gone"});
  struct Case {
    const char* name;
    std::optional<std::string> url;
    bool requested;
  } cases[] = {
      {"no picture URL", std::nullopt, false},
      {"URL ending in a slash", picture("/big/"), false},
      {"cached file that is no picture", picture("/big/junk.png"), false},
      {"download fails", picture("/big/missing.png"), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the data folder and the picture server. The trace is cleared for each, and
    // the request log, which keeps growing, is compared with its length before the case.
    app.reset();
    lines.clear();
    const std::size_t before = pictureRequests().size();
    openWith(c.url);
    qiro::tap("Canvas/ScrollView/Content/4");
    engine().runFor(1.0);
    EXPECT_EQ(title(), "Spring");
    EXPECT_FALSE(image().picture);
    EXPECT_EQ(pictureRequests().size(), before + (c.requested ? 1 : 0));
    EXPECT_FALSE(std::filesystem::exists(cached("missing.png")));
    EXPECT_FALSE(hasPrefix("log error"));
  }
}

TEST_F(Detail, TheSlideClosesItsShareOfTheGapEachFrameAndAZeroDurationStays) {
  // The expected shares fit a slide whose step k, counted from 0, closes k/60 of the gap still
  // left. After 10 steps the product of 1 - k/60 is about 0.45, so 0.55 is covered; after 20 it is
  // about 0.03. Step 0 moves nothing.
  struct Case {
    float duration;
    int steps;
    float covered;
  } cases[] = {{1.0f, 10, 0.55f}, {1.0f, 20, 0.97f}, {1.0f, 30, 1.0f}, {0.0f, 30, 0.0f}, {-1.0f, 30, 0.0f}};
  make(base());
  engine().scenes().registerBuilder("Slide", [](platform::Scene& s) {
    auto& panel = s.createObject("Panel");
    panel.addComponent<platform::ui::RectTransform>();
    panel.addComponent<genericMove>();
  });
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "duration " << c.duration << ", " << c.steps << " steps");
    ASSERT_TRUE(app->start("Slide"));
    engine().runFrames(3);
    auto* panel = find("Panel");
    auto* move = panel->getComponent<genericMove>();
    auto* rect = panel->getComponent<platform::ui::RectTransform>();
    move->animationDuration = c.duration;
    move->MoveSlide({100, -50});  // the first step, at once
    // One step is already done, so 10 steps take 9 more frames.
    engine().runFrames(c.steps - 1);
    EXPECT_NEAR(rect->anchoredPosition.x / 100, c.covered, 0.01);
    EXPECT_NEAR(rect->anchoredPosition.y / -50, c.covered, 0.01);
  }
}
