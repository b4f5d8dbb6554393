// Every kind of request against a hostile loopback server: endless and oversized bodies, silent,
// stalled and trickling answers. Each ends with its own failure, within its limits, and the
// process's memory stays bounded (measured from its own peak).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/net/http.h"
#include "platform/runtime/log.h"
#include "platform/runtime/settings.h"
#include "tests/support/fault_server.h"
#include "tests/support/memory.h"

namespace {

using platform::http::Client;
using platform::http::Limits;
using platform::http::limitsFor;
using platform::http::Request;
using platform::http::Use;
using testsupport::FaultServer;
using testsupport::Route;

using testsupport::peakKiB;

class NetLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    platform::log::setStderr(false);
    platform::settings::clear();
    // Time limits count on a virtual clock that runs 50 times faster than the wall.
    client.setClock([this] { return now; });
  }
  void TearDown() override {
    platform::settings::clear();
    platform::log::setStderr(true);
  }

  // Polls with the virtual clock stepping 0.5 s per 10 ms; returns the virtual time it took.
  double run(const Request& request, double maxVirtualSeconds = 4000) {
    double start = now;
    while (!request.isDone() && now - start < maxVirtualSeconds) {
      client.pollUntilDone(request, 0.01);
      now += 0.5;
    }
    return now - start;
  }

  Client client;
  FaultServer server;
  double now = 0.0;
};

struct Hostile {
  const char* name;
  Route route;
  std::string error;  // "" : the body limit of the use
};

TEST_F(NetLimits, EveryKindOfRequestEndsWithItsOwnFailureAndBoundedMemory) {
  const std::string pattern(64 * 1024, '\x89');
  const Hostile hostile[] = {
      {"endless body", {.body = pattern, .endless = true}, ""},
      {"huge announced length", {.body = pattern, .announcedLength = 40ull * 1024 * 1024 * 1024}, ""},
      {"silent", {.body = "x", .delaySeconds = 600}, "no answer within 20 s"},
      {"stalled mid-body", {.body = pattern, .chunkBytes = 1, .chunkDelaySeconds = 600, .chunked = true}, "stalled for 20 s"},
      {"trickling", {.body = pattern, .chunkBytes = 1, .chunkDelaySeconds = 0.02, .endless = true}, ""},
  };
  const Use uses[] = {Use::json, Use::picture, Use::bundle, Use::video};
  platform::settings::setOverride("netContentTotalSec", 120);
  const long before = peakKiB();
  int index = 0;
  for (Use use : uses) {
    Limits limits = limitsFor(use);
    for (const Hostile& h : hostile) {
      std::string path = "/hostile/" + std::to_string(index++);
      server.route(path, h.route);
      Request request = client.get(server.url(path), limits);
      double took = run(request);
      ASSERT_TRUE(request.isDone()) << h.name;
      std::string expected = h.error;
      if (expected.empty()) expected = "body larger than the limit of " + std::to_string(limits.maxBodyBytes) + " bytes";
      if (std::string(h.name) == "trickling") {
        // A trickle never stalls: the whole-request limit ends it.
        expected = "timed out after " + std::to_string(static_cast<int>(limits.totalSec)) + " s";
      }
      EXPECT_EQ(request.error(), expected) << h.name << " use " << static_cast<int>(use);
      EXPECT_LE(request.bytes().size(), limits.maxBodyBytes) << h.name;
      EXPECT_LE(took, (limits.totalSec > 0 ? limits.totalSec : 4000) + 1.0) << h.name;
    }
  }
  // The largest body a use keeps is 128 MiB; the peak stays within 300 MB (286 MiB) of where it was.
  // Under the address sanitizer the freed bodies sit in its quarantine and add up (memory.h).
  const long grownMiB = (peakKiB() - before) / 1024;
  RecordProperty("peakGrowthMiB", static_cast<int>(grownMiB));
  EXPECT_LT(grownMiB, testsupport::peakBoundMiB(286)) << "peak grew by " << grownMiB << " MiB";
}

TEST_F(NetLimits, SmallRepliesAndPicturesAreCutWithinTheirFewMegabytes) {
  const long before = peakKiB();
  server.route("/endless", {.body = std::string(64 * 1024, '{'), .endless = true});
  for (Use use : {Use::json, Use::picture}) {
    for (int i = 0; i < 5; ++i) {
      Request request = client.get(server.url("/endless"), limitsFor(use));
      run(request);
      EXPECT_TRUE(request.failed());
    }
  }
  const long grownMiB = (peakKiB() - before) / 1024;
  RecordProperty("peakGrowthMiB", static_cast<int>(grownMiB));
  EXPECT_LT(grownMiB, testsupport::peakBoundMiB(64))
      << "five endless thumbnails must not pile up; peak grew by " << grownMiB << " MiB";
}

TEST_F(NetLimits, AnAnnouncedFileSizeCapsTheBody) {
  server.route("/bundle.glb", {.body = std::string(300 * 1000, 'b')});
  Request honest = client.get(server.url("/bundle.glb"), limitsFor(Use::bundle, 300 * 1000));
  run(honest);
  EXPECT_FALSE(honest.failed()) << honest.error();
  EXPECT_EQ(honest.bytes().size(), 300u * 1000);
  Request lying = client.get(server.url("/bundle.glb"), limitsFor(Use::bundle, 1000));
  run(lying);
  EXPECT_EQ(lying.error(), "body larger than the limit of 1000 bytes");
}

TEST_F(NetLimits, TimesComeFromTheSettingsAndZeroTurnsALimitOff) {
  platform::settings::setOverride("netFirstByteSec", 3);
  platform::settings::setOverride("netStallSec", 0);
  platform::settings::setOverride("netTotalSec", 0);
  Limits limits = limitsFor(Use::json);
  EXPECT_EQ(limits.firstByteSec, 3.0);
  EXPECT_EQ(limits.stallSec, 0.0);
  EXPECT_EQ(limits.totalSec, 0.0);
  EXPECT_EQ(limits.connectSec, 10.0);
  server.route("/silent", {.body = "x", .delaySeconds = 600});
  Request request = client.get(server.url("/silent"), limits);
  double took = run(request);
  EXPECT_EQ(request.error(), "no answer within 3 s");
  EXPECT_LE(took, 4.0);
}

TEST_F(NetLimits, OneStalledRequestDoesNotHoldBackTheOthers) {
  server.route("/stalled.png", {.body = "x", .delaySeconds = 600});
  server.route("/fine.png", {.body = "picture"});
  Request stalled = client.get(server.url("/stalled.png"), limitsFor(Use::picture));
  Request fine = client.get(server.url("/fine.png"), limitsFor(Use::picture));
  run(fine);
  EXPECT_FALSE(fine.failed());
  EXPECT_FALSE(stalled.isDone());
  run(stalled);
  EXPECT_EQ(stalled.error(), "no answer within 20 s");
}

}  // namespace
