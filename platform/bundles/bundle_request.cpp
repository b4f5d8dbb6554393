#include "platform/bundles/bundle_request.h"

#include "platform/bundles/bundle_loader.h"
#include "platform/files/files.h"
#include "platform/net/http.h"
#include "platform/runtime/log.h"

namespace platform::bundles {

BundleCache appCache() { return BundleCache(std::filesystem::path(files::cachePath()) / "bundles"); }

struct BundleRequest::State {
  std::string url;
  std::uint32_t version = 1;
  BundleCache cache{std::filesystem::path()};
  http::Request http;
  bool done = false;
  bool refused = false;
  bool fromCache = false;
  std::string error;
  std::shared_ptr<LoadedBundle> bundle;

  // Checks the bytes and builds the bundle; false (with error set) when they are no bundle.
  bool build(const std::vector<std::uint8_t>& bytes) {
    std::string source = log::redactUrl(url);
    LoadResult r = load(bytes, source);
    if (!r) {
      refused = true;
      error = "content bundle refused (" + source + "): " + r.error;
      return false;
    }
    bundle = LoadedBundle::create(*r.value, source);
    return true;
  }

  void finishTransfer() {
    done = true;
    if (http.failed()) {
      error = http.error();
    } else if (build(http.bytes())) {
      if (!cache.store(url, version, http.bytes()))
        log::warning("content bundle " + log::redactUrl(url) +
                     " could not be kept in the bundle cache; it is downloaded again next time");
    }
    http.dispose();
  }
};

BundleRequest::BundleRequest() = default;
BundleRequest::BundleRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool BundleRequest::isDone() const {
  if (!state_) return true;
  if (!state_->done && state_->http.isDone()) state_->finishTransfer();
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
  if (state_ && !state_->done) state_->http.setLimits(limits);
}

void BundleRequest::dispose() {
  if (!state_ || state_->done) return;
  state_->http.dispose();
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
    s->done = true;
    if (auto bytes = s->cache.loadBytes(s->url, version)) s->build(*bytes);
    else s->error = "the cached copy cannot be read";
    return BundleRequest(s);
  }
  s->http = http::get(s->url, http::limitsFor(http::Use::bundle));
  return BundleRequest(s);
}

BundleRequest requestBundle(std::string url, std::uint32_t version) {
  return requestBundle(std::move(url), version, appCache());
}

}  // namespace platform::bundles
