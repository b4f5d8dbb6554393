// The cloud recognition client against a loopback fault server and an in-process target folder.
#include "platform/runtime/engine.h"
#include "platform/ar/cloud_client.h"

#include "platform/net/http.h"
#include "platform/net/reachability.h"
#include "platform/runtime/settings.h"
#include "reco/signing.h"
#include "reco/target_store.h"
#include "reco/views.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <thread>

namespace {

using platform::ar::CloudClient;
using platform::ar::CloudClientOptions;
using platform::ar::RecognitionError;
using platform::ar::CloudOutcome;
using testing::HasSubstr;

// Travels openly in the X-Qiro-Key header; only the secret below must stay out of the output.
constexpr char kKeyId[] = "k-0123";
// A distinctive text, so that a search through the captured lines cannot match it by chance.
constexpr char kSecret[] = "s3cret-value-never-logged";

// A camera frame with one grey byte per pixel, and the true corners of the print in that frame's
// pixels, against which the client's answers are measured.
struct Shot {
  int width = 0, height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> gray;
  std::array<reco::Point, 4> corners{};
};

// Renders the same 320 by 400 print each time; seed and params only change how it is seen. The
// print is built once and shared by all calls.
Shot shot(std::uint32_t seed, reco::ViewParams params = {}) {
  static const reco::GrayPicture print = reco::syntheticPicture(7, 320, 400);
  reco::View v = reco::renderView(print, params, seed);
  return {v.gray.width, v.gray.height, std::make_shared<std::vector<std::uint8_t>>(v.gray.pixels), v.corners};
}

// Writes the service's answer for a shot. The factor converts frame pixels to those of the picture
// that was sent, 0.5 for a 1280 wide frame sent at 640. It applies to the corners only, as size
// and widthM describe the print itself.
std::string replyFor(const Shot& s, double factor = 1.0) {
  std::string corners;
  for (const auto& c : s.corners) {
    if (!corners.empty()) corners += ",";
    corners += "[" + std::to_string(c.x * factor) + "," + std::to_string(c.y * factor) + "]";
  }
  // The metadata is a JSON string holding escaped JSON, so the client must hand on {"a":1} as
  // text.
  return R"({"results":[{"name":"poster","id":"t7","metadata":"{\"a\":1}","score":0.9,"corners":[)" + corners +
         R"(],"size":[320,400],"widthM":0.3}],"ms":3})";
}

class CloudClientTest : public testing::Test {
 protected:
  platform::Engine engine;  // its client sends, its network kind is set here
  // The fixed reachability keeps the tests independent of the network of the machine they run on.
  void SetUp() override {
    testsupport::captureTrace(timed_, &lines_);
    platform::net::setOverride(platform::net::Reachability::localNetwork);
  }
  // Trace capture and reachability are shared by the whole process, and the capture writes into
  // this fixture, so both must be undone before it goes.
  void TearDown() override {
    platform::net::setOverride(std::nullopt);
    testsupport::stopTraceCapture();
  }

  // Options for a deterministic client with a key. Its clock reads clock_, which stands still
  // until a test sets it, so pauses are tested without waiting. The clock captures the fixture, so
  // a client must not outlive it.
  CloudClientOptions options(const std::string& service) {
    CloudClientOptions o;
    o.service = service;
    o.key = {kKeyId, kSecret};
    o.deterministic = true;
    o.timeoutSec = 2;
    o.clock = [this] { return clock_; };
    return o;
  }

  // Polls until the client has nothing in hand (deterministic clients finish in one poll).
  std::vector<CloudOutcome> drain(CloudClient& client) {
    std::vector<CloudOutcome> all;
    // Bounded, so a client that stays busy ends the loop and fails the test's checks instead of
    // hanging it. There is no sleep between polls, which makes this unfit for clients that are not
    // deterministic.
    for (int i = 0; i < 50; ++i) {
      for (auto& o : client.poll()) all.push_back(std::move(o));
      if (!client.busy()) break;
    }
    return all;
  }

  // Compares the kind as a whole word: it must be the entire line or be followed by a space, so a
  // longer kind with the same beginning is not taken.
  std::vector<std::string> traced(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& [t, line] : timed_)
      if (line.rfind(kind + " ", 0) == 0 || line == kind) out.push_back(line);
    return out;
  }

  // Trace lines with their times, in the order they were emitted.
  std::vector<std::pair<double, std::string>> timed_;
  std::vector<std::string> lines_;
  // The time the client sees, in seconds; it moves only when a test assigns it.
  double clock_ = 0;
};

TEST_F(CloudClientTest, SignedQueryNamesTheTargetWithCornersInFramePixels) {
  testsupport::FaultServer server;
  // A 1280 x 960 frame is sent at 640 x 480: the service's corners are in those pixels.
  Shot big = shot(1, {.width = 1280, .height = 960});
  // The service address below ends in a slash, yet the route has a single one before "api", so the
  // client has to join the two without doubling it.
  server.route("/base/api/reco/query", {.status = 200, .body = replyFor(big, 0.5), .contentType = "application/json"});
  CloudClient client(options(server.url("/base/")));

  client.submit(12, big.width, big.height, big.gray);
  std::vector<CloudOutcome> out = drain(client);

  // A client reports once that it is ready, ahead of its first answer; later drains in these tests
  // bring the answer alone.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, CloudOutcome::Kind::initialised);
  ASSERT_EQ(out[1].kind, CloudOutcome::Kind::result);
  const auto& found = *out[1].found;
  // The index given to submit() comes back with the outcome and ties the answer to its frame.
  EXPECT_EQ(out[1].frameIndex, 12);
  EXPECT_EQ(found.result.targetName, "poster");
  EXPECT_EQ(found.result.uniqueTargetId, "t7");
  EXPECT_EQ(found.result.metadata, R"({"a":1})");
  EXPECT_EQ(found.targetWidth, 320);
  EXPECT_EQ(found.targetHeight, 400);
  EXPECT_EQ(found.widthMetres, 0.3);
  // The reply held halved corners, so the client must have scaled them back by two. One pixel is
  // left for rounding.
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(found.corners[i][0], big.corners[i].x, 1.0);
    EXPECT_NEAR(found.corners[i][1], big.corners[i].y, 1.0);
  }

  ASSERT_EQ(server.requests().size(), 1u);
  const auto requests = server.requests();
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/base/api/reco/query");
  EXPECT_EQ(req.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(req.header("X-Qiro-Key"), kKeyId);
  std::string date = req.header("X-Qiro-Date").value_or("");
  // Stops here if the date is missing or malformed, since the signature check below is computed
  // from it.
  ASSERT_TRUE(reco::parseHttpDate(date).has_value()) << date;
  std::vector<std::uint8_t> body(req.body.begin(), req.body.end());
  EXPECT_EQ(reco::sniffFormat(body.data(), body.size()), reco::PictureFormat::jpeg);
  // Recomputed from the date and body that really arrived, so the test needs neither a fixed time
  // nor a fixed JPEG encoding.
  EXPECT_EQ(req.header("X-Qiro-Signature"), reco::signRequest(kSecret, "POST", "/base/api/reco/query", date, body));

  EXPECT_THAT(traced("reco-query"), testing::ElementsAre("reco-query 640x480"));
  ASSERT_EQ(traced("reco-result").size(), 1u);
  EXPECT_THAT(traced("reco-result")[0], testing::MatchesRegex(R"(reco-result "poster" "t7" [0-9]+)"));
  // Neither the secret nor the signature made from it may show up in what was captured.
  for (const std::string& line : lines_) {
    EXPECT_THAT(line, testing::Not(HasSubstr(kSecret)));
    EXPECT_THAT(line, testing::Not(HasSubstr(*req.header("X-Qiro-Signature"))));
  }
}

TEST_F(CloudClientTest, EmptyResultsAreNoneAndAStillCameraAsksOnce) {
  testsupport::FaultServer server;
  server.route("/api/reco/query", {.status = 200, .body = R"({"results":[],"ms":2})", .contentType = "application/json"});
  CloudClient client(options(server.url("")));
  Shot a = shot(2);

  client.submit(0, a.width, a.height, a.gray);
  auto first = drain(client);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].kind, CloudOutcome::Kind::none);
  // The same picture again, and again with a little sensor noise: not worth a query.
  client.submit(1, a.width, a.height, a.gray);
  drain(client);
  // The same seed and view as before, with noise as the only difference, so the client must
  // compare pictures with some tolerance and not byte by byte.
  Shot noisy = shot(2, {.noiseSigma = 1.5});
  client.submit(2, noisy.width, noisy.height, noisy.gray);
  drain(client);
  EXPECT_EQ(server.requests().size(), 1u);
  // The camera moved: asked again.
  Shot moved = shot(2, {.rollDeg = 20, .scale = 0.5});
  client.submit(3, moved.width, moved.height, moved.gray);
  auto again = drain(client);
  EXPECT_EQ(server.requests().size(), 2u);
  // One outcome, not two: readiness was already reported with the first frame.
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].frameIndex, 3);
  EXPECT_THAT(traced("reco-none"), testing::Each(testing::MatchesRegex("reco-none [0-9]+")));
}

TEST_F(CloudClientTest, BlurredAndBlankFramesAreNotSent) {
  testsupport::FaultServer server;
  server.route("/api/reco/query", {.status = 200, .body = R"({"results":[],"ms":2})", .contentType = "application/json"});
  CloudClient client(options(server.url("")));
  Shot blurred = shot(3, {.blurSigma = 6});
  client.submit(0, blurred.width, blurred.height, blurred.gray);
  drain(client);
  // 640 * 480 = 307200 equal bytes, a frame without any contrast.
  auto blank = std::make_shared<std::vector<std::uint8_t>>(640 * 480, 128);
  client.submit(1, 640, 480, blank);
  drain(client);
  EXPECT_EQ(server.requests().size(), 0u);
  // The same view as the blurred frame but sharp. It must be sent, which shows that the route
  // works and that rejected frames do not count as already asked.
  Shot sharp = shot(3);
  client.submit(2, sharp.width, sharp.height, sharp.gray);
  drain(client);
  EXPECT_EQ(server.requests().size(), 1u);
}

// One faulty reply and the error kind the client must make of it; the name labels the case in
// failure output.
struct FaultCase {
  const char* name;
  testsupport::Route route;
  RecognitionError kind;
};

TEST_F(CloudClientTest, EachFailureHasItsKind) {
  // The rule behind the table: 401 and 403 blame the key; 400, 413 and 415 blame the frame; other
  // error codes, and a 200 whose body cannot be used, blame the service. A reply that is too slow
  // has a kind of its own.
  const FaultCase cases[] = {
      {"500", {.status = 500, .body = "boom"}, RecognitionError::serviceUnavailable},
      {"503", {.status = 503, .body = "later"}, RecognitionError::serviceUnavailable},
      {"429", {.status = 429, .body = R"({"error":"too many"})"}, RecognitionError::serviceUnavailable},
      {"401", {.status = 401, .body = R"({"error":"wrong signature"})"}, RecognitionError::refusedKey},
      {"403", {.status = 403, .body = "no"}, RecognitionError::refusedKey},
      {"400", {.status = 400, .body = R"({"error":"does not decode"})"}, RecognitionError::badFrame},
      {"413", {.status = 413, .body = "big"}, RecognitionError::badFrame},
      {"415", {.status = 415, .body = "type"}, RecognitionError::badFrame},
      {"slow", {.status = 200, .body = R"({"results":[]})", .delaySeconds = 5}, RecognitionError::timeOut},
      {"stalls", {.status = 200, .body = std::string(4000, ' '), .chunkBytes = 100, .chunkDelaySeconds = 1}, RecognitionError::timeOut},
      {"not json", {.status = 200, .body = "<html>hello</html>"}, RecognitionError::serviceUnavailable},
      {"no results", {.status = 200, .body = R"({"ms":1})"}, RecognitionError::serviceUnavailable},
      {"three corners", {.status = 200, .body = R"({"results":[{"name":"a","id":"b","corners":[[0,0],[1,0],[1,1]]}]})"}, RecognitionError::serviceUnavailable},
      {"corner not a number", {.status = 200, .body = R"({"results":[{"name":"a","id":"b","corners":[[0,0],[1,0],[1,1],["x",1]]}]})"}, RecognitionError::serviceUnavailable},
      {"truncated", {.status = 200, .body = R"({"results":[]})", .truncateAfter = 5}, RecognitionError::serviceUnavailable},
  };
  // One server, one base path per case.
  testsupport::FaultServer server;
  // Counted through the cases twice in the same order, once for the routes and once for the
  // clients, so "503" is served and asked under /case1. Both loops must keep that order.
  int n = 0;
  for (const FaultCase& c : cases) server.route("/case" + std::to_string(n++) + "/api/reco/query", c.route);
  n = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    CloudClientOptions o = options(server.url("/case" + std::to_string(n++)));
    // Shorter than the 5 s delay of "slow" and the 1 s between the chunks of "stalls", and it
    // keeps both cases quick.
    o.timeoutSec = 0.6;
    // A new client for each case, so that neither the pause after an error nor the memory of the
    // last picture carries over.
    CloudClient client(o);
    Shot s = shot(4);
    client.submit(0, s.width, s.height, s.gray);
    auto out = drain(client);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].kind, CloudOutcome::Kind::updateError);
    // Compared by name so that a failure prints readable text instead of enum numbers.
    EXPECT_STREQ(platform::ar::recognitionErrorName(out[1].error), platform::ar::recognitionErrorName(c.kind));
    // Traces pile up over all the cases, so only the last one belongs to this case.
    EXPECT_EQ(traced("reco-error").back(), std::string("reco-error ") + platform::ar::recognitionErrorName(c.kind));
  }
}

// The failure happens at time 0. A frame at 1.0 is still held back and one at 2.5 goes out, so the
// pause must end between those two times.
TEST_F(CloudClientTest, ARefusedConnectionIsNoNetworkAndTheClientPausesBeforeTheNextTry) {
  testsupport::RefusedPort refused;
  CloudClient client(options(refused.url("")));
  Shot s = shot(5);
  client.submit(0, s.width, s.height, s.gray);
  auto out = drain(client);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].kind, CloudOutcome::Kind::updateError);
  EXPECT_EQ(out[1].error, RecognitionError::noNetwork);
  // Within the pause nothing goes out; after it the same, unchanged picture is tried again.
  clock_ = 1.0;
  client.submit(1, s.width, s.height, s.gray);
  EXPECT_TRUE(drain(client).empty());
  clock_ = 2.5;
  client.submit(2, s.width, s.height, s.gray);
  auto retry = drain(client);
  // The retried picture is the one that failed: a query without an answer does not mark its
  // picture as seen.
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0].frameIndex, 2);
  // The frame at 1.0 left no trace of a query, which leaves the first try and the retry.
  EXPECT_EQ(traced("reco-query").size(), 2u);
}

TEST_F(CloudClientTest, WithoutNetworkNothingIsSent) {
  testsupport::FaultServer server;
  server.route("/api/reco/query", {.status = 200, .body = R"({"results":[]})"});
  // The server would answer, so the empty request list below shows that the client asks for the
  // network state before it sends.
  platform::net::setOverride(platform::net::Reachability::notReachable);
  CloudClient client(options(server.url("")));
  Shot s = shot(6);
  client.submit(0, s.width, s.height, s.gray);
  auto out = drain(client);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].error, RecognitionError::noNetwork);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(CloudClientTest, WithoutAKeyTheClientDoesNotStart) {
  testsupport::FaultServer server;
  CloudClientOptions o = options(server.url(""));
  // Clears the id and the secret together.
  o.key = {};
  CloudClient client(o);
  Shot s = shot(7);
  client.submit(0, s.width, s.height, s.gray);
  auto out = drain(client);
  // The init error stands alone: no ready outcome comes before it, and the submitted frame gets no
  // outcome of its own.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, CloudOutcome::Kind::initError);
  EXPECT_EQ(out[0].error, RecognitionError::refusedKey);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_THAT(lines_, testing::Contains(HasSubstr("no client key")));
}

TEST_F(CloudClientTest, OneQueryInFlightAndTheNewestFrameWaits) {
  testsupport::FaultServer server;
  // Long enough that the three later frames surely arrive while the first query is in flight,
  // even on a machine that stalls this thread for a while.
  server.route("/api/reco/query", {.status = 200, .body = R"({"results":[]})", .delaySeconds = 1.0});
  CloudClientOptions o = options(server.url(""));
  // Answers now arrive over real time, so this test has to drive both the HTTP client and the
  // recognition client.
  o.deterministic = false;
  CloudClient client(o);
  auto& http = platform::http::Client::current();
  std::vector<CloudOutcome> out;
  // The route returns empty results, so each answered query shows up as a `none` outcome.
  auto answered = [&] {
    return std::count_if(out.begin(), out.end(), [](const CloudOutcome& x) { return x.kind == CloudOutcome::Kind::none; });
  };
  // Polls until `done` or a generous bound passes; the bound only keeps a broken client from hanging the suite.
  auto pollUntil = [&](auto done, double seconds) {
    // Real time rather than clock_, because the server's delay is real too.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      // HTTP is polled first, so a reply that has arrived can be turned into an outcome by
      // client.poll() in the same round.
      http.poll();
      for (auto& x : client.poll()) out.push_back(std::move(x));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  Shot first = shot(8, {.rollDeg = 0.0});
  client.submit(0, first.width, first.height, first.gray);
  // Waits until the server holds the first query; only then are the later frames sure to come
  // while it is in flight.
  pollUntil([&] { return !server.requests().empty(); }, 20);
  ASSERT_EQ(server.requests().size(), 1u);
  for (int i = 1; i < 4; ++i) {
    // Rolls of 15, 30 and 45 degrees make each picture differ from the one before, so none is
    // dropped as a still camera.
    Shot s = shot(8, {.rollDeg = 15.0 * i});
    client.submit(i, s.width, s.height, s.gray);
    http.poll();
    for (auto& x : client.poll()) out.push_back(std::move(x));
  }
  EXPECT_EQ(server.requests().size(), 1u);
  // Two answers take at least 2 s, one delay after the other, because the second query starts only
  // when the first has ended.
  pollUntil([&] { return answered() >= 2; }, 30);
  // Nothing more is sent once both are answered.
  pollUntil([] { return false; }, 0.3);
  // The first frame, then the newest of the frames that came while it was in flight.
  ASSERT_EQ(server.requests().size(), 2u);
  std::vector<std::int64_t> frames;
  for (const auto& x : out)
    if (x.kind == CloudOutcome::Kind::none) frames.push_back(x.frameIndex);
  // Frames 1 and 2 were each replaced by a newer one while they waited, so only 3 follows 0.
  EXPECT_THAT(frames, testing::ElementsAre(0, 3));
}

TEST_F(CloudClientTest, CancelledQueryIsNotReported) {
  testsupport::FaultServer server;
  server.route("/api/reco/query", {.status = 200, .body = R"({"results":[]})", .delaySeconds = 0.3});
  CloudClientOptions o = options(server.url(""));
  o.deterministic = false;
  CloudClient client(o);
  Shot s = shot(9);
  client.submit(0, s.width, s.height, s.gray);
  // Waits for the query to reach the server, at most 100 rounds of 5 ms or a little more. The
  // cancel must hit a query that is really under way.
  for (int i = 0; i < 100 && server.requests().empty(); ++i) {
    platform::http::Client::current().poll();
    client.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server.requests().size(), 1u);
  client.cancel();
  // The client is free at once and does not wait for the reply to the cancelled query.
  EXPECT_FALSE(client.busy());
  std::vector<CloudOutcome> out;
  // 80 rounds of at least 5 ms make 400 ms or more, longer than the server's 300 ms delay, so a
  // late reply has time to arrive and be wrongly reported.
  for (int i = 0; i < 80; ++i) {
    platform::http::Client::current().poll();
    for (auto& x : client.poll()) out.push_back(x);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(out.empty());
}

TEST_F(CloudClientTest, EmbeddedFolderIsSearchedInProcess) {
  testsupport::TempDir dir;
  // The same seed and size as the print in shot(), so the rendered frames show this stored target.
  const reco::GrayPicture print = reco::syntheticPicture(7, 320, 400);
  {
    // The store lives only in this block and is closed before the client opens the same folder.
    auto store = reco::TargetStore::open(dir.path());
    auto r = store->add({.image = reco::encodePng(print), .name = "poster", .id = "p1", .metadata = "{}", .widthM = 0.2});
    ASSERT_TRUE(r.added) << r.error;
    // A second target, so that the search has to choose the right one and not merely find
    // something.
    ASSERT_TRUE(store->add({.image = reco::encodePng(reco::syntheticPicture(8, 400, 300)), .name = "other"}).added);
  }
  CloudClientOptions o = options("embedded:" + dir.path().string());
  // A folder searched in process takes no signed requests, so the client must start without a key.
  o.key = {};
  CloudClient client(o);
  Shot s = shot(10, {.tiltDeg = 25, .scale = 0.6});
  client.submit(5, s.width, s.height, s.gray);
  auto out = drain(client);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, CloudOutcome::Kind::initialised);
  ASSERT_EQ(out[1].kind, CloudOutcome::Kind::result);
  EXPECT_EQ(out[1].found->result.uniqueTargetId, "p1");
  EXPECT_EQ(out[1].found->widthMetres, 0.2);
  for (int i = 0; i < 4; ++i) {
    // The corners come from a real search of a tilted, smaller print here, not from a prepared
    // reply, hence 4 pixels of tolerance instead of 1.
    EXPECT_NEAR(out[1].found->corners[i][0], s.corners[i].x, 4.0);
    EXPECT_NEAR(out[1].found->corners[i][1], s.corners[i].y, 4.0);
  }
  // A frame of clutter without the print names nothing.
  reco::GrayPicture clutter = reco::syntheticBackground(11, 640, 480);
  client.submit(6, 640, 480, std::make_shared<std::vector<std::uint8_t>>(clutter.pixels));
  auto none = drain(client);
  // A frame without a known target is an ordinary `none` and not an error, and readiness is not
  // reported again.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].kind, CloudOutcome::Kind::none);
}

TEST_F(CloudClientTest, AFolderThatCannotBeOpenedIsAnInitError) {
  testsupport::TempDir dir;
  // A plain file where a folder is expected, which makes opening the store fail.
  std::filesystem::path file = dir / "not-a-folder";
  { std::ofstream(file) << "x"; }
  CloudClientOptions o = options("embedded:" + file.string());
  CloudClient client(o);
  // No frame is submitted: the failed start is reported by polling alone.
  auto out = drain(client);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, CloudOutcome::Kind::initError);
  EXPECT_EQ(out[0].error, RecognitionError::serviceUnavailable);
}

// Settings and the environment belong to the whole process, so the test clears both before it
// reads them and again at the end.
TEST(RecognitionKey, EnvironmentWinsOverSettingsAndAMalformedOneIsIgnored) {
  platform::settings::clear();
  platform::settings::setOverride("recoKeyId", platform::Json(std::string("from-settings")));
  platform::settings::setOverride("recoKeySecret", platform::Json(std::string("ss")));
  ::unsetenv("QIRO_RECO_KEY");
  EXPECT_EQ(platform::ar::recognitionKey().id, "from-settings");
  ::setenv("QIRO_RECO_KEY", "envid:env:secret", 1);
  auto k = platform::ar::recognitionKey();
  EXPECT_EQ(k.id, "envid");
  // The value is split at its first colon only, so "envid:env:secret" gives the id "envid" and a
  // secret that keeps its own colon.
  EXPECT_EQ(k.secret, "env:secret");
  ::setenv("QIRO_RECO_KEY", "no-colon", 1);
  // Without a colon the variable is ignored as a whole and the key from the settings is used, as
  // if the variable were not set.
  EXPECT_EQ(platform::ar::recognitionKey().id, "from-settings");
  ::unsetenv("QIRO_RECO_KEY");
  platform::settings::clear();
}

}  // namespace
