// The studio's record check and the app's scan screen read the same table of records the same
// way: the studio names exactly the keys at which the scan screen's steps stop.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "server/studio/record_check.h"
#include "tests/scan/scan_fixture.h"
#include "tools/qiro-bundle/samples.h"

using platform::Json;
using scantest::Fields;
using scantest::ScanFixture;

namespace {

// One case holds a label for the failure trace and the raw text that both readers get. The record
// stays a string, not a Json value, because some rows are deliberately no valid JSON.
struct Row {
  std::string name;
  std::string record;  // "URL" in it is replaced by the content's address
};

// Keys the app stopped at, from its error lines; "" for a record that is no object.
std::vector<std::string> appStops(const std::vector<std::string>& lines) {
  // The capture group takes what stands between the quotes, so a line with metadata key "scale"
  // yields scale. The pattern is static, so it is compiled on the first call and then reused for
  // each row.
  static const std::regex kKey("metadata key \"([^\"]+)\"");
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. A line that merely mentions a key further on, without being an error line, is not
    // counted as a stop.
    if (line.rfind("log error", 0) != 0) continue;
    std::smatch m;
    // A line adds at most one entry, and a quoted key wins over the missing-record text. Order and
    // repeats are kept, because the test compares the result as a vector.
    if (std::regex_search(line, m, kKey)) out.push_back(m[1]);
    else if (line.find("no metadata record") != std::string::npos) out.push_back("");
  }
  return out;
}

// Starts the real app on the scan scene and feeds it records through the base fixture. The
// using-declaration makes the record builder public, so the plain TEST further down, which does
// not derive from this class, can call it too.
class RecordRules : public ScanFixture {
 public:
  using ScanFixture::record;

 protected:
  // The scan screen as it ships: its own overlay reads the call-to-action keys.
  void openAsShipped() {
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.network = "wifi";
    o.headless = true;
    o.networkWaitSeconds = 2.0;
    o.graphics = false;  // the keys are read from the trace, never from the screen
    app = std::make_unique<qiro::App>(o);
    // The ASSERT macros return from the function they stand in, which is why this helper is void.
    ASSERT_TRUE(app->start("ScanIt"));
    app->engine().runFrames(2);
    ASSERT_EQ(app->engine().scene().name(), "ScanIt");
  }
};

TEST_F(RecordRules, TheStudioAndTheScanScreenStopAtTheSameKeys) {
  // Four bytes per pixel make 4 x 4 x 4 = 64 bytes, all set to 200.
  auto png = bundle_tool::encodePng(4, 4, std::vector<std::uint8_t>(64, 200));
  server.route("/photo.png", {.status = 200, .body = std::string(png.begin(), png.end()), .contentType = "image/png"});
  // One address per bundle row: the app reads the size only of a bundle it has not cached.
  for (int i = 1; i <= 4; ++i) serveBundle("/model" + std::to_string(i) + ".glb", bundle_tool::threeTemplates());
  // The picture and the bundle routes are registered before the app opens, so its requests find
  // them.
  openAsShipped();
  const std::string image = server.url("/photo.png");
  const std::string video = server.url("/clip.mp4");
  // Builds a complete record, then copies it without the dropped keys. Dropping makes a key really
  // absent, which the rows tell apart from null and from an empty text: with(image, {},
  // {"transy"}) has no transy at all, while {{"rotx", nullptr}} keeps rotx with a null value.
  auto with = [](const std::string& url, Fields fields, std::vector<std::string> drop = {}) {
    // The parse result is dereferenced without a test, so the fields passed in must still give
    // valid JSON.
    Json r = *Json::parse(record(url, fields));
    Json out = Json::object();
    for (const auto& [k, v] : r.asObject()) {
      if (std::find(drop.begin(), drop.end(), k) == drop.end()) out.set(k, v);
    }
    return out.dump();
  };
  // No row states the keys it expects, because the test compares the two readers with each other.
  // A new rule therefore needs only a row that reaches it. Rows that with() cannot build, such as
  // a list, cut-off JSON or a lone URL, are written out as raw text.
  const std::vector<Row> rows = {
      {"a plain picture", with(image, {})},
      {"numbers as texts", with(image, {{"scale", "0.5"}, {"transx", " 1,000.5 "}, {"animation", "2"}})},
      {"wrap codes of every kind", with(image, {{"animation", 2.5}, {"rotz", -3}})},
      {"null animation is 0", with(image, {{"animation", nullptr}})},
      {"a scale with a unit", with(image, {{"scale", "2x"}})},
      {"a missing pose key is 0", with(image, {}, {"transy"})},
      {"a missing scale and play mode are 1 and 0", with(image, {}, {"scale", "animation"})},
      {"a picture URL alone", R"({"bundleAndroid":")" + image + R"("})"},
      {"a video URL alone", R"({"bundleAndroid":")" + video + R"("})"},
      {"a null pose key", with(image, {{"rotx", nullptr}})},
      {"a wrap code that is a list", with(image, {{"animation", Json::array()}})},
      {"no content URL", with(image, {}, {"bundleAndroid"})},
      {"a null content URL", with(image, {{"bundleAndroid", nullptr}})},
      {"empty content", with("", {{"scale", "broken"}, {"weblink", nullptr}})},
      {"not an object", "[1, 2]"},
      {"no JSON at all", "{\"bundleAndroid\": "},
      {"a missing link is no link", with(image, {}, {"couponLink"})},
      {"no links at all", with(image, {}, {"weblink", "couponLink", "tel"})},
      {"a null phone number", with(image, {{"tel", nullptr}})},
      {"a null pop-up link", with(image, {{"popupLink", nullptr}})},
      {"pose and link both broken", with(image, {{"scale", "big"}, {"weblink", nullptr}})},
      {"a bundle with its size", with(server.url("/model1.glb"), {{"fileSize", "1234"}})},
      {"a bundle size with a fraction", with(server.url("/model2.glb"), {{"fileSize", 12.5}})},
      {"a bundle size with a unit", with(server.url("/model3.glb"), {{"fileSize", "12 MB"}})},
      {"a bundle URL alone", R"({"bundleAndroid":")" + server.url("/model4.glb") + R"("})"},
      {"an opaque video", with(video, {{"transparentVideo", 0}})},
      {"a video without its look is opaque", with(video, {})},
      {"a video look that is no number", with(video, {{"transparentVideo", "see-through"}})},
      {"a keyed video", with(video, {{"transparentVideo", 1}, {"isGreenScreen", 1}, {"chromaKeyColor", "0x00ff00"}})},
      {"a keyed video with a short colour", with(video, {{"transparentVideo", 1}, {"isGreenScreen", 1}, {"chromaKeyColor", "#0F0"}})},
      {"a keyed video without its colour", with(video, {{"transparentVideo", 1}, {"isGreenScreen", "1"}})},
      {"a cut-off video ignores the colour", with(video, {{"transparentVideo", 1}, {"isGreenScreen", 0}, {"chromaKeyColor", "x"}})},
      {"a green-screen flag that is no number", with(video, {{"transparentVideo", 1}, {"isGreenScreen", "yes"}})},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.record);
    timed.clear();
    // The counter gives each row a target name of its own: target0, target1 and so on.
    found("target" + std::to_string(index++), row.record);
    run(1.0);
    // This local list hides the fixture's app pointer for the rest of the loop body. It is
    // collected before the target is lost, so whatever the app logs while it leaves the record
    // cannot count as a stop of this row.
    std::vector<std::string> app = appStops(lines());
    manager().onTrackerLost();
    // A short run after the loss lets the app handle it before the next row's target is found.
    run(0.1);
    server::studio::RecordCheck studio = server::studio::checkRecord(row.record);
    // Vectors are compared, so the order and number of the stops must match too, not just the set
    // of keys. For a record that the app reads to its end, both sides are empty.
    EXPECT_EQ(studio.appStops, app);
    // Where the app stops, the form shows an error on that key.
    for (const auto& key : app) {
      // This checks one direction only: the form may report further errors on keys at which the
      // app does not stop. The second test below relies on that difference.
      EXPECT_TRUE(std::any_of(studio.errors.begin(), studio.errors.end(), [&](auto& e) { return e.key == key; })) << key;
    }
  }
}

TEST(RecordForm, LinksAndPhoneNumbersTheAppWouldAcceptButNotUse) {
  // Starts from a record with a good picture address, so an error can come only from the fields
  // under test.
  auto base = [](Fields f) {
    Json r = *Json::parse(RecordRules::record("https://cdn.example/poster.png", f));
    return r.dump();
  };
  struct Case {
    std::string name;
    Fields fields;
    // A set ignores order and repeats, so two errors on one key count once. An empty set means the
    // form accepts the record.
    std::set<std::string> badKeys;
  };
  // The same spaces are judged differently by key: around weblink they are an error, around
  // popupLink they are not. A phone number may hold a leading plus, brackets, spaces and dashes,
  // as in +49 (30) 123-45, but a plus between digits is refused.
  const std::vector<Case> cases = {
      {"all empty", {}, {}},
      {"good links", {{"weblink", "https://shop.example/a?b=1"}, {"couponLink", "http://c.example"}, {"tel", "+49 (30) 123-45"}}, {}},
      {"a link without scheme", {{"weblink", "shop.example"}}, {"weblink"}},
      {"a javascript link", {{"couponLink", "javascript:alert(1)"}}, {"couponLink"}},
      {"spaces the app would open", {{"weblink", " https://shop.example "}}, {"weblink"}},
      {"a number as link", {{"weblink", 42}}, {"weblink"}},
      {"a pop-up link with spaces is trimmed by the app", {{"popupLink", "  https://p.example  "}}, {}},
      {"a pop-up link that is no address", {{"popupLink", "later"}}, {"popupLink"}},
      {"letters in the phone number", {{"tel", "call us"}}, {"tel"}},
      {"a plus in the middle", {{"tel", "12+34"}}, {"tel"}},
      {"too few digits", {{"tel", "12"}}, {"tel"}},
  };
  for (const auto& c : cases) {
    auto check = server::studio::checkRecord(base(c.fields));
    std::set<std::string> bad;
    for (const auto& e : check.errors) bad.insert(e.key);
    EXPECT_EQ(bad, c.badKeys) << c.name;
    // These errors are stricter than the app's own reading, so the list of stops must stay empty
    // even when badKeys is not.
    EXPECT_TRUE(check.appStops.empty()) << c.name << ": the app itself reads these";
  }
  auto content = server::studio::checkRecord(R"({"bundleAndroid":"ftp://x/a.png"})");
  // The kind is still reported as image although the address itself is refused for its ftp scheme.
  EXPECT_EQ(content.kind, "image");
  EXPECT_EQ(content.errors.front().key, "bundleAndroid");
  auto typo = server::studio::checkRecord(base({{"Scale", 2}, {"bundleIOS", "x"}}));
  // Keys are case-sensitive, so Scale is reported as a key of its own, while bundleIOS raises no
  // warning. The ASSERT also guards the index on the next line.
  ASSERT_EQ(typo.warnings.size(), 1u);
  EXPECT_EQ(typo.warnings[0].key, "Scale");
  EXPECT_EQ(server::studio::checkRecord(base({})).reads.at("animation"), "0 (the clip's own setting)");
  // A record may name its content alone: the form accepts it and shows the defaults the app uses.
  for (const char* url : {"https://cdn.example/a.png", "https://cdn.example/a.mp4", "https://cdn.example/a.glb"}) {
    auto alone = server::studio::checkRecord(std::string(R"({"bundleAndroid":")") + url + "\"}");
    // The first message is read only if there is one, since this text is built only when the check
    // fails.
    EXPECT_TRUE(alone.ok()) << url << ": " << (alone.errors.empty() ? "" : alone.errors[0].message);
    EXPECT_TRUE(alone.warnings.empty()) << url;
    EXPECT_EQ(alone.reads.at("scale"), "1");
    EXPECT_EQ(alone.reads.at("transx"), "0");
    EXPECT_EQ(alone.reads.at("animation"), "0 (the clip's own setting)");
  }
  // The look key is absent here, and the form shows the default it falls back to.
  EXPECT_EQ(server::studio::checkRecord(R"({"bundleAndroid":"https://cdn.example/a.mp4"})").reads.at("look"), "opaque");
}

}  // namespace
