/*
 * Runs one bundle request as a frame task: caps its size, polls it once a frame if progress is
 * wanted, awaits it, then passes on the bundle or logs the error.
 */
#include "scan/BundleFetcher.h"

#include "platform/bundles/bundle_request.h"
#include "platform/runtime/log.h"

namespace QIRO {

platform::Task BundleFetcher::download(std::string bundleUrl, std::uint32_t version, Callback callback,
                                      std::uint64_t announcedBytes, Progress progress) {
  platform::bundles::BundleRequest request = platform::bundles::requestBundle(bundleUrl, version);
  // With 0 the request keeps the limits it was created with.
  if (announcedBytes > 0) request.setLimits(platform::http::limitsFor(platform::http::Use::bundle, announcedBytes));
  if (progress) {
    // Without a progress callback the loop is skipped and the await below does all the waiting.
    while (!request.isDone()) {
      const std::uint64_t total = request.bytesExpected() > 0 ? request.bytesExpected() : announcedBytes;
      progress(request.bytesReceived(), total);
      co_await platform::wait::nextFrame();
    }
  }
  co_await request;
  if (request.failed()) {
    if (!request.refused())
      platform::log::error("content bundle " + platform::log::redactUrl(bundleUrl) + ": " + request.error());
    co_return;
  }
  if (callback) callback(request.bundle());
}

platform::Task BundleFetcher::download(std::string bundleUrl, Callback callback) {
  // announcedBytes stays 0 and progress empty, so no limit is set here.
  return download(std::move(bundleUrl), 1, std::move(callback));
}

}  // namespace QIRO
