// The location lookup screen end to end: the app on the virtual clock, a scripted location service
// and a loopback server standing in for the geocoding service.
#include "apps/qiro/app.h"
#include "location/GALocationController.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene_manager.h"
#include "platform/runtime/trace.h"
#include "platform/system/location.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::location::Reading;
using platform::location::Script;
using platform::location::Status;

// The two keys go into different fields, and only this one is expected in the request. TearDown
// searches the recorded lines for both.
constexpr const char* testKey = "android-test-key";
constexpr const char* otherKey = "ios-test-key";

// Coordinates with few digits, a half and a quarter keep the expected text short: the position
// line must read -33.4489 -70.6693 570.5 12 1703300000.25.
const Reading santiago{-33.4489f, -70.6693f, 570.5f, 12.0f, 1703300000.25};

class LookupTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"qiro-location"};
  testsupport::FaultServer server;
  std::unique_ptr<qiro::App> app;
  platform::location::ScriptedBackend* service = nullptr;
  // Trace events and log lines share this one list, in the order they were emitted, so tests can
  // compare their times and their sequence.
  std::vector<std::pair<double, std::string>> timed;  // "KIND DETAILS"

  void SetUp() override {
    platform::log::setStderr(false);
    platform::trace::setSink([this](double t, std::string_view k, std::string_view d) {
      // Empty details add no trailing space, so a bare event such as "location start" can be
      // compared exactly.
      timed.emplace_back(t, std::string(k) + (d.empty() ? "" : " " + std::string(d)));
    });
    // Log text is fed back through the trace as a "log" event, which puts it in `timed` with a
    // virtual time like any other event.
    platform::log::setSink([](platform::log::Level l, std::string_view text) {
      platform::trace::emit("log", std::string(platform::log::levelName(l)) + " " + platform::trace::quote(text));
    });
  }
  void TearDown() override {
    // Whatever happened, neither key may show anywhere.
    for (auto& [t, line] : timed) {
      EXPECT_EQ(line.find(testKey), std::string::npos) << line;
      EXPECT_EQ(line.find(otherKey), std::string::npos) << line;
    }
    // The app goes first, while the sinks still work, so lines it emits while shutting down have
    // somewhere to go. The trace sink captures this fixture and must be cleared before the fixture
    // dies.
    app.reset();
    platform::trace::setSink(nullptr);
    platform::log::setSink(nullptr);
    platform::log::setStderr(true);
  }

  // Starts the Location screen with this location service and runs it for `seconds`.
  void run(Script script, double seconds, const std::vector<std::string>& overrides = {}) {
    qiro::AppOptions o;
    o.dataDir = (dir / "data").string();
    o.headless = true;
    o.graphics = false;
    o.networkWaitSeconds = 2.0;
    app = std::make_unique<qiro::App>(o);
    for (std::string s : {"GALocationController.APIENDPOINT=" + server.url("/maps/geo"),
                          std::string("GALocationController.APIKEYFORANDROIDGEOCODING=") + testKey,
                          std::string("GALocationController.APIKEYFORIOSGEOCODING=") + otherKey})
      app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    // These come after the defaults, and the refused-connection test relies on that: its
    // APIENDPOINT has to win over the one set above.
    for (auto& s : overrides) app->engine().scenes().addOverride(*platform::FieldOverride::parse(s));
    auto backend = std::make_unique<platform::location::ScriptedBackend>(std::move(script));
    // The raw pointer is taken before ownership moves away in the install call. Tests read
    // `service` only while the app is still alive.
    service = backend.get();
    platform::location::install(app->engine(), std::move(backend));
    // Overrides and the location service are in place before the scene starts. A failed ASSERT
    // here leaves only run(), not the calling test.
    ASSERT_TRUE(app->start("Location"));
    app->engine().runFor(seconds);
  }

  static std::string logLine(const std::string& text) { return "log info " + platform::trace::quote(text); }
  // Gives the time of the first exact match, or -1 when there is none. Because the first match
  // wins, a test that runs several cases must clear `timed` between them.
  double when(const std::string& line) const {
    for (auto& [t, l] : timed)
      if (l == line) return t;
    return -1;
  }
  bool has(const std::string& line) const { return when(line) >= 0; }
  std::vector<std::string> linesOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& [t, l] : timed)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // The lookup's own log lines after the position line (the HTTP client adds warnings of its own).
  std::vector<std::string> linesAfterPosition() const {
    std::vector<std::string> out;
    bool after = false;
    for (auto& [t, l] : timed) {
      // The flag is tested before the next line can set it, so the position line itself is left
      // out of the result.
      if (after && l.rfind("log info ", 0) == 0) out.push_back(l);
      if (l.rfind("log info \"Location: ", 0) == 0) after = true;
    }
    return out;
  }
};

Script running(Reading r = santiago) { return Script{true, {{0, Status::running}}, r}; }

TEST_F(LookupTest, OffMeansOneLineAndTheServiceIsNeverStarted) {
  // The status list says running although the service is switched off, so the test shows that the
  // switch alone decides.
  run(Script{false, {{0, Status::running}}, santiago}, 3);
  EXPECT_TRUE(has("scene Location"));
  EXPECT_TRUE(has(logLine("Location service is off")));
  EXPECT_EQ(service->starts(), 0);
  // The prefix must match at the start of the line and in lower case, so neither "scene Location"
  // nor the quoted log line counts here.
  EXPECT_TRUE(linesOf("location").empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LookupTest, ServiceThatNeverLeavesInitialisingTimesOutAfterTwentyWaits) {
  // With no status steps the service stays where it began. Thirty seconds leave room for the
  // twenty-second time-out and for anything wrongly sent after it.
  run(Script{true, {}, santiago}, 30);
  double at = when(logLine("Timed out"));
  ASSERT_GE(at, 0);
  double started = when("location start");
  EXPECT_NEAR(at - started, 20.0, 0.05);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(has("location stop"));
  EXPECT_EQ(linesOf("log info \"Location: ").size(), 0u);
}

TEST_F(LookupTest, WaitBudgetAndServiceOutcomes) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, Status>> steps;
    const char* budget;
    std::string expected;  // the log line that ends the wait
    double at;             // its time after the start
  };
  // The budget is expected to be judged before the status. With 20 s, a status that arrives at 20
  // finds nothing left and times out, while one at 19 still has a second and goes on. With 0.5 s
  // even a service running at 0 times out at once.
  const std::vector<Case> cases = {
      {"running after the last wait still counts as a time-out", {{20, Status::running}}, "20", "Timed out", 20},
      {"failed after the last wait is a time-out too", {{20, Status::failed}}, "20", "Timed out", 20},
      {"running with one second of budget left goes on", {{19, Status::running}}, "20", "Location: ", 19},
      {"failed while waiting", {{3, Status::failed}}, "20", "Unable to determine device location", 3},
      {"failed at once", {{0, Status::failed}}, "20", "Unable to determine device location", 0},
      {"a budget below one second is used up from the start", {{0, Status::running}}, "0.5", "Timed out", 0},
      {"a short budget", {}, "3", "Timed out", 3},
  };
  // Only the row that reaches "Location: " sends a request; the empty list gives it a valid reply
  // that adds no result lines.
  server.route("/maps/geo", {.status = 200, .body = R"({"results": []})", .contentType = "application/json"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    timed.clear();
    // 25 seconds outlast the longest wait in the table, which is 20.
    run(Script{true, c.steps, santiago}, 25, {std::string("GALocationController.maxWaitSec=") + c.budget});
    std::vector<std::string> ends;
    double at = -1;
    for (auto& [t, l] : timed) {
      // All three endings are searched for in every case, so a run that logs two of them fails the
      // size check below. They are matched as prefixes because the position line goes on with the
      // reading.
      for (const char* end : {"Timed out", "Unable to determine device location", "Location: "}) {
        if (l.rfind("log info \"" + std::string(end), 0) != 0) continue;
        ends.push_back(end);
        if (at < 0) at = t;
      }
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], c.expected);
    EXPECT_NEAR(at - when("location start"), c.at, 0.05);
    // Only the way through the request stops the service.
    EXPECT_EQ(service->stops(), c.expected == "Location: " ? 1 : 0);
    // Assigning a new app in run() would build it before the old one is destroyed. Resetting here
    // keeps the two from overlapping, and the next clear() drops the shutdown lines.
    app.reset();
  }
}

TEST_F(LookupTest, RunningAtOnceAsksForTheAddressesAndLogsEachResult) {
  server.route("/maps/geo", {.status = 200,
                             .body = R"({"results": [{"formatted_address": "Santiago, Chile", "types": ["locality"]},
                                                     {"formatted_address": "Chile"}], "status": "OK"})",
                             .contentType = "application/json"});
  run(running(), 3);
  double position = when(logLine("Location: -33.4489 -70.6693 570.5 12 1703300000.25"));
  ASSERT_GE(position, 0);
  // No one-second wait in between.
  EXPECT_EQ(position, when("location start"));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  // Latitude comes before longitude, and the key is the Android one although both are set.
  EXPECT_EQ(request.target, std::string("/maps/geo?latlng=-33.4489,-70.6693&key=") + testKey);
  // The trace names the endpoint without its query.
  EXPECT_TRUE(has("http GET " + server.url("/maps/geo")));
  // Each element of `results` becomes one line of compact JSON, in list order, and members outside
  // the list, such as "status", are not logged.
  EXPECT_EQ(linesAfterPosition(),
            (std::vector<std::string>{logLine(R"({"formatted_address":"Santiago, Chile","types":["locality"]})"),
                                      logLine(R"({"formatted_address":"Chile"})")}));
  EXPECT_TRUE(has("location stop"));
  EXPECT_EQ(service->stops(), 1);
  EXPECT_EQ(linesOf("location"), (std::vector<std::string>{"location start", "location status running", "location stop"}));
}

TEST_F(LookupTest, RepliesAndTheirEndings) {
  struct Case {
    const char* what;
    testsupport::Route route;
    std::vector<std::string> lines;  // starts of the log lines after the position line
    bool stopped;
  };
  const std::string error = "log info \"Error ? : ";
  // The service is stopped after a failed transfer or a reply with a `results` list, even an empty
  // one. Replies without such a list log nothing further, and the table expects no stop for them.
  const std::vector<Case> cases = {
      {"empty result list", {.status = 200, .body = R"({"results": [], "status": "ZERO_RESULTS"})"}, {}, true},
      {"HTTP error", {.status = 403, .body = R"({"error_message": "denied"})"},
       {logLine("Error ? : HTTP/1.1 403 Forbidden")}, true},
      {"transfer cut short", {.status = 200, .body = R"({"results": [{"a": 1}]})", .truncateAfter = 5}, {error}, true},
      {"no results member", {.status = 200, .body = R"({"status": "REQUEST_DENIED"})"}, {}, false},
      {"results not a list", {.status = 200, .body = R"({"results": {"a": 1}})"}, {}, false},
      {"reply is a list", {.status = 200, .body = R"([{"results": []}])"}, {}, false},
      {"reply is no JSON", {.status = 200, .body = "<html>oops"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    timed.clear();
    server.route("/maps/geo", c.route);
    run(running(), 3);
    std::vector<std::string> after = linesAfterPosition();
    // Equal sizes are asserted first, so the loop below can index both lists with the same `i`.
    ASSERT_EQ(after.size(), c.lines.size());
    // A prefix is enough because the wording after "Error ? : " for a cut transfer is left open.
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].rfind(c.lines[i], 0), 0u) << after[i];
    EXPECT_EQ(has("location stop"), c.stopped);
    app.reset();
  }
}

TEST_F(LookupTest, RefusedConnectionIsAnErrorLineAndStopsTheService) {
  testsupport::RefusedPort refused;
  run(running(), 3, {"GALocationController.APIENDPOINT=" + refused.url("/maps/geo")});
  std::vector<std::string> after = linesAfterPosition();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].rfind("log info \"Error ? : ", 0), 0u) << after[0];
  EXPECT_TRUE(has("location stop"));
}

TEST(CoordinateText, DefaultFloatForm) {
  struct Case {
    float value;
    const char* text;
  };
  // Up to seven significant digits, no trailing zeros and no exponent: 12.3456789 becomes
  // 12.34568, 180 stays 180 and 1e-5 is written out as 0.00001.
  const std::vector<Case> cases = {
      {-33.4489f, "-33.4489"}, {-70.6693f, "-70.6693"}, {0.0f, "0"},          {180.0f, "180"},
      {12.3456789f, "12.34568"}, {-0.5f, "-0.5"},         {1e-5f, "0.00001"},   {51.47788f, "51.47788"},
  };
  for (const auto& c : cases) EXPECT_EQ(GALocationController::coordinateText(c.value), c.text) << c.text;
  // The & inside the key must become %26, or it would end the key and begin another query
  // parameter.
  EXPECT_EQ(GALocationController::requestUrl("https://geo.example/json", 1.5f, -2.25f, "a&b"),
            "https://geo.example/json?latlng=1.5,-2.25&key=a%26b");
}

}  // namespace
