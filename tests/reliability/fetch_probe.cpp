// One request of the app, of one kind, through the product's own code, from URL to what the app
// makes of the reply; for the memory tests, which read this process's peak from outside.
//
//   qiro-fetch-probe KIND URL DIR   KIND: idle feed version picture bundle video reco
//
// Prints its peak memory ("peak-kib N", VmHWM), then "failed: WHY" or "ok", and exits 0 once the
// request has ended either way; exits 3 when it has not ended after a bounded number of frames.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "announcements/AnnouncementItem.h"
#include "platform/ar/cloud_client.h"
#include "platform/bundles/bundle_request.h"
#include "platform/bundles/texture_request.h"
#include "platform/files/files.h"
#include "platform/images/background_decode.h"
#include "platform/json/json.h"
#include "platform/media/video_decoder.h"
#include "platform/net/http.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"

namespace {

constexpr int kMaxFrames = 20000;

template <typename Done>
bool frames(platform::Engine& engine, Done done) {
  for (int i = 0; i < kMaxFrames; ++i) {
    if (done()) return true;
    engine.frame();
  }
  return done();
}

// This program's own peak, from its start (not the forked parent's pages it began with).
long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int finish(bool ended, bool failed, const std::string& why) {
  std::printf("peak-kib %ld\n", peakKiB());
  if (!ended) {
    std::printf("never ended\n");
    return 3;
  }
  std::printf(failed ? "failed: %s\n" : "ok\n", why.c_str());
  return 0;
}

int run(const std::string& kind, const std::string& url, const std::string& dir) {
  platform::files::configure({dir + "/data", dir + "/cache", dir + "/assets"});
  platform::Engine engine;
  // What the app's runner installs: transfers and the picture and bundle workers advance in the
  // poll step, a frame waiting a little for them.
  auto workers = engine.addPollHook([] {
    platform::images::waitForBackgroundDecodes(0.05);
    platform::bundles::waitForBackgroundBundles(0.05);
  });
  auto transfers = engine.addPollHook([] {
    auto& client = platform::http::Client::current();
    if (!client.idle()) client.waitForActivity(0.05);
    client.poll();
  });
  engine.frame();
  if (kind == "idle") return finish(true, false, "");

  if (kind == "feed" || kind == "version") {
    // The start-up screen's version check and the announcements' feed: small JSON replies.
    platform::http::Request r =
        platform::http::post(url, platform::http::Form{{"secretmessage", "s"}}, platform::http::limitsFor(platform::http::Use::json));
    bool ended = frames(engine, [&] { return r.isDone(); });
    if (!ended || r.failed()) return finish(ended, true, r.error());
    std::string why;
    if (kind == "feed") {
      auto items = parseAnnouncementFeed(r.text(), &why);
      return finish(true, !items, why);
    }
    auto reply = platform::Json::parse(r.text(), &why);
    return finish(true, !reply, why);
  }
  if (kind == "picture") {
    // A scan content picture: downloaded, decoded within its budget, made a texture.
    platform::bundles::TextureRequest r = platform::bundles::requestTexture(url);
    bool ended = frames(engine, [&] { return r.isDone(); });
    return finish(ended, r.failed(), r.error());
  }
  if (kind == "bundle") {
    platform::bundles::BundleRequest r = platform::bundles::requestBundle(url, 1);
    bool ended = frames(engine, [&] { return r.isDone(); });
    return finish(ended, r.failed(), r.error());
  }
  if (kind == "video") {
    platform::VideoDecoder::Options options;
    options.networkTimeout = 5;
    platform::VideoDecoder video(url, options);
    video.play();
    bool ended = false;
    // The decoder works on its own thread in real time; a minute is far more than it needs to give up.
    for (int i = 0; i < 6000 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      video.advance(0.05);
      auto state = video.state();
      ended = state == platform::VideoDecoder::State::error || state == platform::VideoDecoder::State::ended;
    }
    return finish(ended, video.state() == platform::VideoDecoder::State::error, video.errorText());
  }
  if (kind == "reco") {
    // A camera search: a sharp frame sent to the recognition service, its reply read.
    platform::ar::CloudClientOptions options;
    options.service = url;
    options.key = {"probe", "secret"};
    platform::ar::CloudClient client(options);
    const int width = 640, height = 480;
    auto gray = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width * height));
    std::mt19937 rng(7);
    for (auto& p : *gray) p = static_cast<std::uint8_t>(rng() & 0xff);
    client.submit(1, width, height, gray);
    std::string why;
    bool result = false, ended = false;
    for (int i = 0; i < kMaxFrames && !ended; ++i) {
      for (const auto& outcome : client.poll()) {
        using Kind = platform::ar::CloudOutcome::Kind;
        if (outcome.kind != Kind::initialised) {
          ended = true;
          result = outcome.kind == Kind::result || outcome.kind == Kind::none;
          why = "recognition error " + std::to_string(static_cast<int>(outcome.error));
        }
      }
      if (!ended) {
        engine.frame();
        // The frame is encoded and signed on the client's own thread, in real time: without a pause
        // a fast build would spend every frame before that thread has sent anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return finish(ended, !result, why);
  }
  std::printf("unknown kind %s\n", kind.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qiro-fetch-probe KIND URL DIR\n");
    return 2;
  }
  platform::log::setStderr(false);
  return run(argv[1], argv[2], argv[3]);
}
