// The content bundle request: a bundle by URL and version, through the app's versioned bundle
// cache, that a frame task can wait for.
//
//   platform::bundles::BundleRequest r = platform::bundles::requestBundle(url, 1);
//   co_await r;                                  // a few frames later, also for a cached bundle
//   if (r.failed()) platform::log::error(r.error());
//   else show(r.bundle());                       // a LoadedBundle: templates and the rest
//
// A cached bundle (same URL and version) is read from disk; no request is sent. Otherwise the
// bundle is fetched with HTTP GET (platform/net/http.h: status >= 400 fails), checked by the
// loader, stored in the cache atomically and built. Reading, checking, storing and building all
// but the objects happen on a worker thread, the file parsed once; the frame that sees the work
// finished writes its log lines and makes the template objects, so no frame waits for a large
// bundle. Only a bundle that loads is stored, so an
// error page or a broken file is never kept as if it were the content. A reply that is no usable
// bundle fails with refused() true; the loader has then logged its one line saying why.
// The transfer is released as soon as the request is done, and dropped with the last handle.
#pragma once

#include "platform/bundles/bundle_cache.h"
#include "platform/bundles/loaded_bundle.h"

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/http.h"

namespace platform::bundles {

// The app's bundle cache: the folder "bundles" in the temporary cache folder. The settings
// screen's clear-cache action empties the same folder.
BundleCache appCache();

class BundleRequest {
 public:
  BundleRequest();  // done and failed: "no request"

  // Done once the bundle is built or the request has failed. The reply is checked, stored and
  // built the first time this sees the transfer finished (a frame task's wait asks every frame).
  bool isDone() const;
  bool failed() const;
  // A readable reason once failed ("HTTP/1.1 404 Not Found", "content bundle refused: ...").
  const std::string& error() const;
  bool refused() const;
  bool fromCache() const;
  float progress() const;
  // The transfer's body bytes so far and its announced length (0: none, or from the cache).
  std::uint64_t bytesReceived() const;
  std::uint64_t bytesExpected() const;
  const std::string& url() const;
  // The built bundle once done (null when the request failed).
  std::shared_ptr<LoadedBundle> bundle() const;
  // Aborts a running transfer; the request becomes done and failed.
  void dispose();
  // Replaces the download's limits (http::limitsFor(Use::bundle) by default), e.g. with the size a
  // record announces; no effect on a cached copy or a finished request.
  void setLimits(const http::Limits& limits);

  struct State;

 private:
  friend BundleRequest requestBundle(std::string url, std::uint32_t version, BundleCache cache);
  explicit BundleRequest(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

BundleRequest requestBundle(std::string url, std::uint32_t version, BundleCache cache);
// On appCache().
BundleRequest requestBundle(std::string url, std::uint32_t version);

// A request's result counts as there only from the call of this that follows the worker's work:
// the frame thread calls it once a frame. It waits (real time, at most maxSeconds; 0: not at all)
// until the worker has done everything it was given and says whether it has; a virtual clock
// waits, so that it never runs ahead of the worker (see the app's poll).
bool waitForBackgroundBundles(double maxSeconds);

}  // namespace platform::bundles
