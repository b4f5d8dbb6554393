// Fetches a content bundle through the engine's cached bundle request, as a frame task.
//
//   std::shared_ptr<platform::bundles::LoadedBundle> got;
//   auto keep = [&](auto bundle) { got = bundle; };   // named: no lambda in an awaited statement
//   co_await startTask(QIRO::BundleFetcher::download(url, keep));
//   if (!got) co_return;   // failed: the log says why
//
// The callback runs only with a bundle that loaded. A failed download writes the request's
// error text to the log; a reply that is no bundle was already logged by the loader. Each task
// owns its request and releases it when it ends, also when it is ended early.
#pragma once

#include "platform/runtime/task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::bundles {
class LoadedBundle;
}

namespace QIRO {

class BundleFetcher {
 public:
  using Callback = std::function<void(std::shared_ptr<platform::bundles::LoadedBundle>)>;
  // (bytes received, total): total is the length the server announced, else announcedBytes,
  // else 0 (not known). Called every frame while the transfer runs.
  using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

  // announcedBytes > 0 (the record's "fileSize"): a larger download is cut as soon as it passes it.
  static platform::Task download(std::string bundleUrl, std::uint32_t version, Callback callback,
                                 std::uint64_t announcedBytes = 0, Progress progress = {});
  // Version 1, as the scan screens always ask.
  static platform::Task download(std::string bundleUrl, Callback callback);
};

}  // namespace QIRO
