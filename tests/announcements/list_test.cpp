// The announcement list: rows from the feed, pictures through the image cache, the loading
// indicator and its time limit, reloads.
#include "screen_fixture.h"

#include "apps/qiro/automation.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/scroll_rect.h"

using namespace anntest;
using testsupport::Route;

namespace {

class List : public ScreenFixture {};

// Title and body are built from r.id because id has been moved from by then. They carry the id as
// written in JSON, so a quoted id keeps its quotes in the title.
Record item(std::string id, std::optional<std::string> thumbnail = std::nullopt, std::string published = "1") {
  Record r;
  r.id = std::move(id);
  r.title = "Title " + r.id;
  r.content = "Body " + r.id;
  r.thumbnail = std::move(thumbnail);
  r.published = std::move(published);
  return r;
}

}  // namespace

TEST_F(List, TheMainMenuLeadsToTheScreen) {
  serveFeed({});
  make(base());
  ASSERT_TRUE(app->start("MainMenu"));
  engine().runFrames(3);
  ASSERT_TRUE(qiro::tap("Canvas/WhatsNewButton"));
  engine().runFor(0.5);
  EXPECT_EQ(scene(), "WhatsNew");
}

TEST_F(List, RowsFollowTheFeedOrderLeavingOutUnpublishedOnes) {
  Record nullTitle = item("12");
  nullTitle.title = std::nullopt;
  // Two of the six records have published 0, so four rows remain. The quoted 12 is one of those
  // two and must not take the row of the plain 12 with it. The id written as a string with spaces
  // reads as 5, which makes a second row of that name.
  serveFeed({nullTitle, item("\"12\"", std::nullopt, "0"), item("5", std::nullopt, "-1"), item("7", std::nullopt, "0"),
             item("\" 5 \""), item("3")});
  open();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "secretmessage=" + QIROUtility::SECRETMESSAGE());
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"12", "5", "5", "3"}))
      << "published 0 leaves no row, negative values do; duplicate ids keep their own rows";
  auto r = rows();
  EXPECT_EQ(panel(r[0]).title->text(), "") << "a null title is an empty title";
  EXPECT_EQ(panel(r[1]).title->text(), "Title 5");
  EXPECT_EQ(panel(r[3]).description->text(), "Body 3");
  EXPECT_EQ(controller().annItems.size(), 6u) << "unpublished records stay in the list";
  EXPECT_TRUE(has("text Canvas/ScrollView/Content/3/Title \"Title 3\""));
  EXPECT_FALSE(hasPrefix("show Canvas/LoadingPanel")) << "nothing to download";
}

// Each case swaps the reply on the same feed path and opens the screen again. The last one pairs
// status 503 with a good body and expects two rows, so the body decides and not the status.
TEST_F(List, AFeedThatCannotBeReadBuildsNoRowsAndStartsNoPass) {
  struct Case {
    const char* name;
    Route route;
    std::size_t rows;
  } cases[] = {
      {"empty feed", jsonRoute(feed({})), 0},
      {"third of five lacks created_on",
       jsonRoute(feed({item("1"), item("2"), Record{.id = "3", .omit = {"created_on"}}, item("4"), item("5")})), 0},
      {"message is a string", jsonRoute(R"({"message":"{\"ann\":[]}"})"), 0},
      {"server error page", Route{.status = 500, .body = "<html>oops</html>", .contentType = "text/html"}, 0},
      {"cut-off reply", Route{.status = 200, .body = feed({item("1")}), .truncateAfter = 20}, 0},
      {"a failed status with a feed body is still read", jsonRoute(feed({item("1"), item("2")}), 503), 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route(kFeedPath, c.route);
    reopen();
    EXPECT_EQ(rows().size(), c.rows);
    EXPECT_EQ(controller().isStartCountDown, false);
    EXPECT_FALSE(hasPrefix("show Canvas/LoadingPanel"));
    EXPECT_FALSE(hasPrefix("log error")) << "a bad reply is a warning, not a broken step";
  }
}

TEST_F(List, PicturesLoadOneAtATimeInRowOrderAndLaterVisitsUseTheCache) {
  pictures->route("/img/a.png", pngRoute(8, 8, kRed));
  pictures->route("/img/b.png", pngRoute(8, 8, kGreen));
  pictures->route("/img/c.png", pngRoute(8, 8, kBlue));
  serveFeed({item("1", picture("/img/a.png")), item("2", picture("/img/b.png")), item("3", picture("/img/c.png"))});
  open();
  EXPECT_EQ(matching("http GET").size(), 3u);
  // Only the lines for /img/ are kept, because the feed request leaves an http-done line as well.
  // With starts and ends in one list, two overlapping downloads would show up as two GET lines in
  // a row.
  std::vector<std::string> http;
  for (auto& l : lines)
    if ((l.starts_with("http GET") || l.starts_with("http-done")) && l.find("/img/") != std::string::npos) http.push_back(l);
  EXPECT_EQ(http, (std::vector<std::string>{"http GET " + picture("/img/a.png"), "http-done 200 " + picture("/img/a.png"),
                                            "http GET " + picture("/img/b.png"), "http-done 200 " + picture("/img/b.png"),
                                            "http GET " + picture("/img/c.png"), "http-done 200 " + picture("/img/c.png")}))
      << "each picture request ends before the next one starts, in row order";
  auto r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(colourOf(r[0]), kRed);
  EXPECT_EQ(colourOf(r[1]), kGreen);
  EXPECT_EQ(colourOf(r[2]), kBlue);
  EXPECT_EQ(readFile(cached("b.png")), png(8, 8, kGreen)) << "the delivered bytes are cached as they came";
  EXPECT_TRUE(has("show Canvas/LoadingPanel"));
  EXPECT_TRUE(has("hide Canvas/LoadingPanel"));

  pictures.reset();  // the picture server is gone: offline for pictures
  // The data folder is kept, so the files of the first visit are found again. The check for no GET
  // relies on reopen() starting with an empty trace.
  reopen();
  EXPECT_TRUE(matching("http GET").empty()) << "cache hits send no request";
  r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(colourOf(r[0]), kRed);
  EXPECT_EQ(colourOf(r[2]), kBlue);
  EXPECT_FALSE(hasPrefix("show Canvas/LoadingPanel")) << "a pass of hits ends in the frame it starts";
}

// Five records lead to three requests. Record 2 shares logo.png with record 1 and so shows red
// although its own address serves blue, and record 5 finds the pic.png?v=1 stored for record 3.
// The query stays in the file name, which is why v=2 is fetched separately.
TEST_F(List, TheCacheNameIsTheLastSegmentAsWritten) {
  pictures->route("/a/logo.png", pngRoute(4, 4, kRed));
  pictures->route("/b/logo.png", pngRoute(4, 4, kBlue));
  pictures->route("/q/pic.png", pngRoute(4, 4, kGreen));
  serveFeed({item("1", picture("/a/logo.png")), item("2", picture("/b/logo.png")), item("3", picture("/q/pic.png?v=1")),
             item("4", picture("/q/pic.png?v=2")), item("5", picture("/q/pic.png?v=1"))});
  open();
  EXPECT_EQ(pictureRequests(), (std::vector<std::string>{"/a/logo.png", "/q/pic.png?v=1", "/q/pic.png?v=2"}));
  auto r = rows();
  EXPECT_EQ(colourOf(r[1]), kRed) << "another folder, same last segment: the file stored first";
  EXPECT_TRUE(std::filesystem::exists(cached("logo.png")));
  EXPECT_TRUE(std::filesystem::exists(cached("pic.png?v=1")));
  EXPECT_TRUE(std::filesystem::exists(cached("pic.png?v=2")));
  EXPECT_EQ(colourOf(r[4]), kGreen);
}

// For id 9 the pictures arrive in record order, red, green and then blue, and each goes to both
// rows with that id, so blue is what stays. The draft has no row of its own, yet it is still
// downloaded.
TEST_F(List, ARowReceivesThePictureOfEveryRecordWithItsIdAndKeepsTheLast) {
  pictures->route("/p/one.png", pngRoute(4, 4, kRed));
  pictures->route("/p/two.png", pngRoute(4, 4, kGreen));
  pictures->route("/p/draft.png", pngRoute(4, 4, kBlue));
  serveFeed({item("9", picture("/p/one.png")), item("8"), item("9", picture("/p/two.png")),
             item("9", picture("/p/draft.png"), "0")});
  open();
  auto r = rows();
  ASSERT_EQ(rowNames(), (std::vector<std::string>{"9", "8", "9"}));
  EXPECT_EQ(colourOf(r[0]), kBlue) << "the unpublished record comes last and lends its picture";
  EXPECT_EQ(colourOf(r[2]), kBlue);
  EXPECT_EQ(colourOf(r[1]), kNone);
  EXPECT_EQ(pictureRequests(), (std::vector<std::string>{"/p/one.png", "/p/two.png", "/p/draft.png"}))
      << "the second row of id 9 is served from the cache";
}

// With a limit of 60 s all four pictures come in the first pass and the reload finds them cached,
// giving 4 + 0. With 0.001 s one miss is fetched in each pass, so two of the four rows show a
// picture after the reload, 1 + 1.
TEST_F(List, TheTimeLimitSkipsMissesOnceReachedAndCarriesOverAReload) {
  struct Case {
    const char* timeout;
    std::size_t firstPass;
    std::size_t afterReload;  // requests of the pass after a reload
  } cases[] = {
      {"60", 4, 0},
      // The limit is reached by the first frame of the pass: only its first miss is fetched; after
      // the reload the cached pictures come back and again one miss is fetched.
      {"0.001", 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string("requestTimeout ") + c.timeout);
    // Without an empty data folder the second case would find the pictures of the first and send
    // no request.
    std::filesystem::remove_all(dir / "data");
    // A new server begins with an empty request log, so the counts below belong to this case
    // alone. It has to exist before picture() builds the addresses of the records.
    pictures = std::make_unique<testsupport::FaultServer>();
    std::vector<Record> records;
    for (int i = 1; i <= 4; ++i) {
      pictures->route("/t/" + std::to_string(i) + ".png", pngRoute(4, 4, kGreen));
      records.push_back(item(std::to_string(i), picture("/t/" + std::to_string(i) + ".png")));
    }
    serveFeed(records);
    reopen({std::string("WhatsNewController.requestTimeout=") + c.timeout});
    EXPECT_EQ(pictureRequests().size(), c.firstPass);
    const float spent = controller().tempCountDown;
    controller().ReloadContent();
    engine().runFor(0.5);
    EXPECT_EQ(pictureRequests().size(), c.firstPass + c.afterReload);
    EXPECT_EQ(rows().size(), 4u);
    std::size_t shown = 0;
    for (auto* r : rows()) shown += colourOf(r) == kGreen;
    EXPECT_EQ(shown, c.firstPass + c.afterReload);
    EXPECT_GE(controller().tempCountDown, spent) << "a reload does not reset the accumulated time";
    EXPECT_FALSE(controller().isStartCountDown);
  }
}

// The first case sends a valid picture with status 404, so a check of the body alone would let it
// through. The next two come with status 200 and fail on their content, and the last is cut after
// 40 bytes.
TEST_F(List, AFailedDownloadStoresNothingAndTheRowKeepsItsPicture) {
  struct Case {
    const char* name;
    Route route;
  } cases[] = {
      {"not found with a picture body", Route{.status = 404, .body = png(4, 4, kRed), .contentType = "image/png"}},
      {"an error page with status 200", Route{.status = 200, .body = "<html>sorry</html>", .contentType = "text/html"}},
      {"empty body", Route{.status = 200, .body = ""}},
      {"cut off", Route{.status = 200, .body = png(64, 64, kRed), .contentType = "image/png", .truncateAfter = 40}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears y.png from the case before. Left in place it would be a cache hit and would no longer
    // show that the pass goes on to download after a failure.
    std::filesystem::remove_all(dir / "data");
    pictures->route("/bad/x.png", c.route);
    pictures->route("/ok/y.png", pngRoute(4, 4, kBlue));
    serveFeed({item("1", picture("/bad/x.png")), item("2", picture("/ok/y.png"))});
    reopen();
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(colourOf(r[0]), kNone);
    EXPECT_EQ(colourOf(r[1]), kBlue) << "the pass goes on";
    EXPECT_FALSE(std::filesystem::exists(cached("x.png"))) << "a stored failure would be a hit on every later visit";
    EXPECT_TRUE(hasPrefix("log warning image download"));
  }
}

TEST_F(List, ACachedFileThatIsNoPictureLeavesTheTemplatePicture) {
  std::filesystem::create_directories(dir / "data");
  std::ofstream(cached("broken.png"), std::ios::binary) << "not a picture";
  serveFeed({item("1", picture("/x/broken.png"))});
  open();
  EXPECT_TRUE(pictureRequests().empty()) << "a file at the path is a hit, whatever it holds";
  EXPECT_EQ(colourOf(rows()[0]), kNone);
  EXPECT_TRUE(hasPrefix("log warning image cache: 'broken.png' is no picture"));
}

// Eight of the ten addresses must lead to no new file, no picture and no request. The last two
// contain percent-escapes, which are taken literally as file names, so they are fetched and
// stored.
TEST_F(List, HostileLastSegmentsWriteNothingOutsideTheDataFolderAndLeaveThePrefsAlone) {
  std::filesystem::create_directories(dir / "data");
  std::ofstream(cached("prefs.json")) << "{\"sound\": 1}";
  // A name of 300 bytes is longer than the 255 that common file systems allow for one path
  // component.
  const std::string longName(300, 'n');
  // Routes by decoded path: the server decodes "%2f" and "%2e"; the app never does.
  for (const char* path : {"/h/..", "/h/.", "/h/", "/h/prefs.json", "/h/../../escape.png"})
    pictures->route(path, pngRoute(2, 2, kRed));
  pictures->route("/h/" + longName, pngRoute(2, 2, kRed));
  std::vector<Record> records;
  // Ids count up from 1, so id n has the row at index n - 1. Indexes 8 and 9 are the two names
  // with percent-escapes.
  int id = 1;
  for (std::string url : {picture("/h/.."), picture("/h/."), picture("/h/"), picture("/h/prefs.json"),
                          picture("/h/") + longName, picture("/h/a\\..\\..\\evil.png"), std::string("no-slash-at-all"),
                          std::string(""), picture("/h/..%2f..%2fescape.png"), picture("/h/%2e%2e")})
    records.push_back(item(std::to_string(id++), url));
  serveFeed(records);
  open();
  std::set<std::string> outside;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) outside.insert(e.path().filename().string());
  EXPECT_EQ(outside, (std::set<std::string>{"data"}));
  std::set<std::string> inside;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir / "data"))
    inside.insert(std::filesystem::relative(e.path(), dir / "data").string());
  EXPECT_EQ(inside, (std::set<std::string>{"prefs.json", "cache", "..%2f..%2fescape.png", "%2e%2e"}))
      << "percent-escapes are part of the name, never decoded";
  EXPECT_EQ(readFile(cached("prefs.json")), "{\"sound\": 1}");
  auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(colourOf(r[static_cast<std::size_t>(i)]), kNone) << "row " << i + 1;
  EXPECT_EQ(colourOf(r[8]), kRed);
  EXPECT_EQ(colourOf(r[9]), kRed);
  EXPECT_EQ(pictureRequests(), (std::vector<std::string>{"/h/..%2f..%2fescape.png", "/h/%2e%2e"}))
      << "a URL without a cache name is not fetched";
  EXPECT_FALSE(hasPrefix("log error"));
}

TEST_F(List, AReloadDuringAPassAbandonsItAndOverlappingLoadsAddNoRowsTwice) {
  // The delay of 0.2 s keeps the first picture request open while the test steps through frames,
  // which leaves time to reload in the middle of the pass.
  pictures->route("/slow/1.png", Route{.status = 200, .body = png(4, 4, kRed), .contentType = "image/png", .delaySeconds = 0.2});
  pictures->route("/slow/2.png", pngRoute(4, 4, kGreen));
  serveFeed({item("1", picture("/slow/1.png")), item("2", picture("/slow/2.png"))});
  make(base());
  ASSERT_TRUE(app->start("WhatsNew"));
  // Until the feed request is out, then reload while it is pending.
  for (int i = 0; i < 10 && matching("http POST").empty(); ++i) engine().frame();
  ASSERT_EQ(matching("http POST").size(), 1u);
  controller().ReloadContent();
  // Until the first picture request is out, then reload while the pass waits for it.
  for (int i = 0; i < 20 && matching("http GET").empty(); ++i) engine().frame();
  ASSERT_EQ(matching("http GET").size(), 1u);
  ASSERT_EQ(rows().size(), 2u);
  controller().ReloadContent();
  EXPECT_FALSE(controller().isStartCountDown) << "the abandoned pass no longer counts";
  // One second is well past the 0.2 s delay, so a late reply to the abandoned pass would also have
  // arrived by the time the rows are checked.
  engine().runFor(1.0);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(controller().annItems.size(), 2u);
  EXPECT_EQ(colourOf(rows()[0]), kRed);
  EXPECT_EQ(colourOf(rows()[1]), kGreen);
  EXPECT_FALSE(hasPrefix("log error")) << "nothing touched a destroyed row";
  EXPECT_FALSE(controller().isStartCountDown);
}

TEST_F(List, PullingPastTheThresholdShowsTheIndicatorAndReleasingThereReloads) {
  serveFeed({item("1"), item("2")});
  // The values 1.05 and 1.0501 pin the threshold: the pull must be greater than 1.05. All cases
  // run in one app, so requests are counted from a new starting value in each.
  struct Case {
    float y;
    bool reloads;
  } cases[] = {{1.0f, false}, {1.05f, false}, {1.0501f, true}, {1.3f, true}, {-0.2f, false}};
  open();
  for (auto& c : cases) {
    SCOPED_TRACE(c.y);
    const std::size_t before = feedRequests();
    controller().scrollRectOnValueChanged({0, c.y});
    EXPECT_EQ(find("Canvas/ScrollView/RefreshIndicator")->activeSelf(), c.reloads);
    controller().scrollRectOnDragEnd();
    engine().runFor(0.3);
    EXPECT_EQ(feedRequests(), before + (c.reloads ? 1 : 0));
    EXPECT_EQ(rows().size(), 2u);
  }
}

TEST_F(List, AFingerPullOnTheListReloadsItAndASmallOneDoesNot) {
  serveFeed({item("1"), item("2")});
  open();
  struct Case {
    glm::vec2 delta;
    bool reloads;
  } cases[] = {{{0, -40}, false}, {{0, 300}, false}, {{0, -300}, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.delta.y);
    const std::size_t before = feedRequests();
    ASSERT_TRUE(qiro::drag("Canvas/ScrollView/Content/1", c.delta, 0.3));
    // The drag lasts 0.3 s, so after 0.2 s the finger is still down and the indicator can be read
    // mid-pull. The second that follows takes in the release, the reload and the spring back.
    engine().runFor(0.2);
    EXPECT_EQ(find("Canvas/ScrollView/RefreshIndicator")->activeSelf(), c.reloads) << "while the finger is down";
    engine().runFor(1.0);
    EXPECT_EQ(feedRequests(), before + (c.reloads ? 1 : 0));
    EXPECT_FALSE(find("Canvas/ScrollView/RefreshIndicator")->activeSelf()) << "the list sprang back";
    EXPECT_FALSE(detail().isInDetailView) << "a drag that starts on a row does not open it";
    EXPECT_EQ(rows().size(), 2u);
  }
}

TEST_F(List, ALongFeedBuildsTheRowsInViewFirstAndTheRestOverTheNextFrames) {
  constexpr std::size_t kRows = 200;
  std::vector<Record> records;
  for (std::size_t i = 1; i <= kRows; ++i) records.push_back(item(std::to_string(i)));
  serveFeed(records);
  make(base());
  LevelManager::setLastLevel(std::nullopt);
  ASSERT_TRUE(app->start("WhatsNew"));
  // The loop ends in the frame that brings the first rows, so the count below is that of one
  // frame's work. find() comes first because rows() can only be asked once the content object
  // exists.
  for (int i = 0; i < 100 && (!find("Canvas/ScrollView/Content") || rows().empty()); ++i) engine().frame();
  ASSERT_TRUE(find("Canvas/ScrollView/Content"));
  // The view is 1160 units high and a row 200 with 12 between rows: six fill it, two more wait.
  EXPECT_EQ(rows().size(), 8u) << "only the rows in view are built in the frame the feed arrives";
  auto* content = find("Canvas/ScrollView/Content");
  // Padding of 16 at both ends, 200 rows of 200 and 199 gaps of 12 give 16 + 40000 + 2388 + 16 =
  // 42420.
  const float fullHeight = 16 + kRows * 200.0f + (kRows - 1) * 12.0f + 16;
  EXPECT_NEAR(platform::ui::RectTransform::unitRectOf(*content).height, fullHeight, 0.5f)
      << "the scroll range is that of the whole list from the start";
  engine().frame();
  EXPECT_EQ(rows().size(), 8u + WhatsNewController::kRowsPerFrame) << "the rest follow a few a frame";
  engine().runFrames(20);
  ASSERT_EQ(rows().size(), kRows);
  std::vector<std::string> want;
  for (std::size_t i = 1; i <= kRows; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(rowNames(), want) << "in feed order";
  EXPECT_NEAR(platform::ui::RectTransform::unitRectOf(*content).height, fullHeight, 0.5f);

  // Scrolled to the end, the last row is in view and the first is not.
  auto* list = find("Canvas/ScrollView")->getComponent<platform::ui::ScrollRect>();
  const platform::ui::Rect view = list->viewRect();
  // Moving the content up by its height less that of the view puts its lower edge at the lower
  // edge of the view. With a view of 1160 that is 42420 - 1160 = 41260.
  content->getComponent<platform::ui::RectTransform>()->anchoredPosition.y =
      fullHeight - platform::ui::RectTransform::unitRectOf(*find("Canvas/ScrollView")).height;
  engine().runFrames(30);
  EXPECT_NEAR(list->normalizedPosition().y, 0, 1e-3) << "rests at the bottom end";
  const platform::ui::Rect last = platform::ui::RectTransform::rectOf(*rows().back());
  EXPECT_GE(last.y, view.y - 0.5f);
  EXPECT_LE(last.y + last.height, view.y + view.height + 0.5f);
  EXPECT_EQ(panel(rows().back()).title->text(), "Title 200");
  const platform::ui::Rect first = platform::ui::RectTransform::rectOf(*rows().front());
  // In these rects y is the lower edge and grows upwards, so a row above the view has a y beyond
  // the view's top.
  EXPECT_GT(first.y, view.y + view.height) << "scrolled out at the top";
}

namespace {

// A feed of `count` rows whose pictures are all in the image cache, in `colour`.
std::vector<Record> cachedRows(const std::filesystem::path& data, std::size_t count,
                               const std::string& prefix, platform::Rgba8 colour, const std::string& pictureBase) {
  std::filesystem::create_directories(data);
  const std::string bytes = png(4, 4, colour);
  std::vector<Record> records;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string name = prefix + std::to_string(i) + ".png";
    // The file gets the last segment of the address as its name, which is where the cache looks.
    // The record is therefore a hit and needs no route on the picture server.
    std::ofstream(data / name, std::ios::binary) << bytes;
    records.push_back(item(std::to_string(i), pictureBase + "/" + name));
  }
  return records;
}

}  // namespace

TEST_F(List, CachedPicturesWaitForTheirRowsAndThoseInViewComeFirst) {
  constexpr std::size_t kRows = 200;
  constexpr std::size_t kAtOnce = WhatsNewController::kPicturesPerFrame;
  serveFeed(cachedRows(dataDir(), kRows, "t", kBlue, picture("/img")));
  make(base());
  LevelManager::setLastLevel(std::nullopt);
  ASSERT_TRUE(app->start("WhatsNew"));
  for (int i = 0; i < 100 && (!find("Canvas/ScrollView/Content") || rows().empty()); ++i) engine().frame();
  ASSERT_EQ(rows().size(), 8u);
  EXPECT_LE(controller().cachedPicturesAsked(), kAtOnce) << "only the pictures of rows in view are read at first";
  engine().frame();
  auto r = rows();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(colourOf(r[i]), kBlue) << "row " << i << " shows its picture a frame later";

  // Every row is built after a few frames; the pictures follow a few a frame, in list order.
  engine().runFrames(12);
  // Twelve frames and the one before must build the 192 rows left after the first eight, which
  // takes a kRowsPerFrame of at least 15.
  ASSERT_EQ(rows().size(), kRows);
  const std::size_t asked = controller().cachedPicturesAsked();
  // The first frame with rows, the one after it and the twelve make 14 frames, so 15 times the
  // share of one frame leaves one frame to spare.
  EXPECT_LE(asked, 15 * kAtOnce);
  EXPECT_LT(asked, kRows) << "pictures of rows far below the view are not read yet";
  r = rows();
  EXPECT_EQ(colourOf(r[kRows - 1]), (platform::Rgba8{0, 0, 0, 0}));

  // Scrolled far down, the rows that come into view get theirs next.
  auto* content = find("Canvas/ScrollView/Content");
  // A row takes 200 units plus a gap of 12. The top padding of 16 and 180 such steps give 38176,
  // which puts index 180 at the top of the view. Index 183 starts 636 units lower and is inside,
  // while index 160 lies 20 rows above.
  content->getComponent<platform::ui::RectTransform>()->anchoredPosition.y = 16 + 180 * 212.0f;
  engine().runFrames(2);
  r = rows();
  EXPECT_EQ(colourOf(r[183]), kBlue) << "a row in view";
  EXPECT_EQ(colourOf(r[160]), (platform::Rgba8{0, 0, 0, 0})) << "a row between the top ones and the view still waits";

  engine().runFor(2.0);
  r = rows();
  for (std::size_t i = 0; i < kRows; ++i) ASSERT_EQ(colourOf(r[i]), kBlue) << "row " << i;
  EXPECT_EQ(controller().cachedPicturesAsked(), kRows) << "each picture was read once";
  EXPECT_TRUE(matching("http GET").empty()) << "cache hits send no request";
  EXPECT_FALSE(hasPrefix("show Canvas/LoadingPanel")) << "a pass of hits still ends in the frame it starts";
}

TEST_F(List, AReloadWhileTheFeedIsReadOrItsPicturesWaitMixesNoTwoFeeds) {
  // While the reply is read on the worker.
  auto first = cachedRows(dataDir(), 3, "a", kRed, picture("/img"));
  auto second = cachedRows(dataDir(), 2, "b", kGreen, picture("/img"));
  // Both sets are numbered from 1. Shifting the second to 7 and 8 makes rows of the two feeds
  // differ in name as well as in colour.
  for (auto& record : second) record.id = std::to_string(std::stoi(record.id) + 6);  // ids 7 and 8
  serveFeed(first);
  make(base());
  LevelManager::setLastLevel(std::nullopt);
  ASSERT_TRUE(app->start("WhatsNew"));
  const std::string done = "http-done 200 " + feedUrl();
  // Stops in the frame where the reply has arrived but no row is built yet. The reload has to fall
  // in that gap, and the assertion on empty rows confirms that it does.
  for (int i = 0; i < 100 && !has(done); ++i) engine().frame();
  ASSERT_TRUE(has(done));
  ASSERT_TRUE(rows().empty()) << "the reply is being read";
  serveFeed(second);
  controller().ReloadContent();
  engine().runFor(0.5);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(controller().annItems.size(), 2u);
  for (auto* row : rows()) EXPECT_EQ(colourOf(row), kGreen);

  // While the pictures of a long list still wait for their rows.
  constexpr std::size_t kRows = 100;
  serveFeed(cachedRows(dataDir(), kRows, "r", kRed, picture("/img")));
  controller().ReloadContent();
  // Rows 7 and 8 of the former feed can still be there, so the loop waits for a first row named 1,
  // which the long feed brings.
  for (int i = 0; i < 100 && (rows().empty() || rows().front()->name() != "1"); ++i) engine().frame();
  engine().runFrames(2);
  // The 2 stands for the pictures of rows 7 and 8, which were counted before this feed; below 102,
  // some of its 100 pictures are still unread.
  ASSERT_LT(controller().cachedPicturesAsked(), kRows + 2) << "some red pictures still wait";
  // Both long feeds use the ids 1 to 100, so names cannot tell them apart. A red row after the
  // reload would mean that a waiting picture of the old feed reached a new row.
  serveFeed(cachedRows(dataDir(), kRows, "g", kGreen, picture("/img")));
  controller().ReloadContent();
  engine().runFor(2.0);
  ASSERT_EQ(rows().size(), kRows);
  for (auto* row : rows()) ASSERT_EQ(colourOf(row), kGreen) << "row " << row->name();
  EXPECT_EQ(controller().annItems.size(), kRows);
  EXPECT_FALSE(hasPrefix("log error"));
}
