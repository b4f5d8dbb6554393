#include "platform/bundles/bundle_request.h"

#include "platform/bundles/bundle_loader.h"
#include "platform/files/files.h"
#include "platform/net/http.h"
#include "platform/runtime/background_worker.h"
#include "platform/runtime/log.h"

#include <mutex>

namespace platform::bundles {

BundleCache appCache() { return BundleCache(std::filesystem::path(files::cachePath()) / "bundles"); }

namespace {

BackgroundWorker& worker() {
  static BackgroundWorker w;
  return w;
}

// What the worker does for one request: read the cached copy or take the downloaded bytes,
// check and parse them once, keep a download in the cache, build everything but the objects.
struct LoadJob {
  // Set before the job is handed to the worker.
  std::string url;
  std::uint32_t version = 1;
  BundleCache cache{std::filesystem::path()};
  bool fromCache = false;
  std::vector<std::uint8_t> bytes;  // the download; empty for a cached copy
  BackgroundWorker::Ticket ticket = 0;

  std::mutex mutex;  // guards what follows once the job is handed in
  bool refused = false;
  std::string error;
  std::shared_ptr<PreparedBundle> prepared;
  log::Held lines;  // the worker's log lines, written by the frame that takes the result

  void run() {
    log::Held held;
    std::shared_ptr<PreparedBundle> built;
    bool wasRefused = false;
    std::string why;
    {
      log::HoldOnThisThread hold(held);
      try {
        build(built, wasRefused, why);
      } catch (const std::bad_alloc&) {
        why = "not enough memory to build the content bundle";
        built.reset();
      }
    }
    std::lock_guard lock(mutex);
    prepared = std::move(built);
    refused = wasRefused;
    error = std::move(why);
    lines = std::move(held);
  }

  void build(std::shared_ptr<PreparedBundle>& built, bool& wasRefused, std::string& why) {
    const std::string source = log::redactUrl(url);
    if (fromCache) {
      auto cached = cache.loadBytes(url, version);
      if (!cached) {
        why = "the cached copy cannot be read";
        return;
      }
      bytes = std::move(*cached);
    }
    LoadResult r = load(bytes, source);
    if (!r) {
      wasRefused = true;
      why = "content bundle refused (" + source + "): " + r.error;
      return;
    }
    // Only a bundle that loads is kept, so an error page is never taken for the content.
    if (!fromCache && !cache.store(url, version, bytes)) {
      log::warning("content bundle " + source + " could not be kept in the bundle cache; it is downloaded again next time");
    }
    std::vector<std::uint8_t>().swap(bytes);  // the file goes before its meshes are built
    built = LoadedBundle::prepare(std::move(*r.value), source);
  }
};

}  // namespace

bool waitForBackgroundBundles(double maxSeconds) {
  const bool idle = worker().waitIdle(maxSeconds);
  worker().publish();
  return idle;
}

struct BundleRequest::State {
  std::string url;
  std::uint32_t version = 1;
  BundleCache cache{std::filesystem::path()};
  http::Request http;
  bool transferring = false;
  bool done = false;
  bool refused = false;
  bool fromCache = false;
  std::string error;
  std::shared_ptr<LoadedBundle> bundle;
  std::shared_ptr<LoadJob> job;

  void startJob(std::vector<std::uint8_t> bytes) {
    job = std::make_shared<LoadJob>();
    job->url = url;
    job->version = version;
    job->cache = cache;
    job->fromCache = fromCache;
    job->bytes = std::move(bytes);
    // A request dropped before the worker gets to it costs nothing more.
    job->ticket = worker().submit([weak = std::weak_ptr<LoadJob>(job)] {
      if (auto j = weak.lock()) j->run();
    });
  }

  // On the frame thread: the worker's result becomes the bundle's objects.
  void takeJob() {
    if (!worker().published(job->ticket)) return;
    std::shared_ptr<PreparedBundle> prepared;
    {
      std::lock_guard lock(job->mutex);
      log::writeHeld(job->lines);
      refused = job->refused;
      error = std::move(job->error);
      prepared = std::move(job->prepared);
    }
    job.reset();
    done = true;
    if (prepared) bundle = LoadedBundle::create(std::move(prepared));
  }

  void poll() {
    if (done) return;
    if (transferring && http.isDone()) {
      transferring = false;
      if (http.failed()) {
        error = http.error();
        done = true;
      } else {
        startJob(http.takeBytes());
      }
      http.dispose();
    }
    if (job) takeJob();
  }
};

BundleRequest::BundleRequest() = default;
BundleRequest::BundleRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool BundleRequest::isDone() const {
  if (!state_) return true;
  state_->poll();
  return state_->done;
}

bool BundleRequest::failed() const { return isDone() && !(state_ && state_->bundle); }

const std::string& BundleRequest::error() const {
  static const std::string none = "no request";
  if (!state_) return none;
  isDone();
  return state_->error;
}

bool BundleRequest::refused() const { return state_ && isDone() && state_->refused; }
bool BundleRequest::fromCache() const { return state_ && state_->fromCache; }

float BundleRequest::progress() const {
  if (!state_) return 0;
  if (state_->done) return 1;
  if (!state_->transferring) return state_->fromCache ? 0.0f : 0.99f;
  return state_->http.progress();
}

std::uint64_t BundleRequest::bytesReceived() const { return state_ ? state_->http.bytesReceived() : 0; }
std::uint64_t BundleRequest::bytesExpected() const { return state_ ? state_->http.bytesExpected() : 0; }

const std::string& BundleRequest::url() const {
  static const std::string none;
  return state_ ? state_->url : none;
}

std::shared_ptr<LoadedBundle> BundleRequest::bundle() const {
  if (!state_ || !isDone()) return nullptr;
  return state_->bundle;
}

void BundleRequest::setLimits(const http::Limits& limits) {
  if (state_ && state_->transferring) state_->http.setLimits(limits);
}

void BundleRequest::dispose() {
  if (!state_ || state_->done) return;
  if (state_->transferring) state_->http.dispose();
  state_->transferring = false;
  state_->job.reset();  // the worker skips it, or its result is dropped
  state_->done = true;
  state_->error = "request disposed";
}

BundleRequest requestBundle(std::string url, std::uint32_t version, BundleCache cache) {
  auto s = std::make_shared<BundleRequest::State>();
  s->url = std::move(url);
  s->version = version;
  s->cache = std::move(cache);
  if (s->cache.isCached(s->url, version)) {
    s->fromCache = true;
    s->startJob({});
    return BundleRequest(s);
  }
  s->http = http::get(s->url, http::limitsFor(http::Use::bundle));
  s->transferring = true;
  return BundleRequest(s);
}

BundleRequest requestBundle(std::string url, std::uint32_t version) {
  return requestBundle(std::move(url), version, appCache());
}

}  // namespace platform::bundles
