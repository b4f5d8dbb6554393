// The versioned on-disk store of downloaded content bundles, keyed by URL and version.
//
//   platform::bundles::BundleCache cache(cacheFolder / "bundles");
//   if (!cache.isCached(url, 1)) cache.store(url, 1, replyBytes);
//   auto bytes = cache.loadBytes(url, 1);   // std::nullopt when absent or unreadable
//   cache.clear();                          // the settings screen's "clear cache"
//
// One file per URL: "<sha256 of the URL, 64 hex>-v<version>.glb" in the directory. The URL never
// appears in a file name, so no URL can reach outside the directory or collide with another's
// file by its spelling. Storing a version replaces every other version of the same URL. A store
// is atomic (temporary file in the same directory, fsync, rename), so a crash leaves either the
// old file or the new one, never half of one. clear() removes only files of this naming, so the
// directory may be shared with other files. Failures are logged (file names only, never URLs)
// and reported as false / nullopt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bundles {

class BundleCache {
 public:
  explicit BundleCache(std::filesystem::path directory);

  bool isCached(std::string_view url, std::uint32_t version) const;
  bool store(std::string_view url, std::uint32_t version, std::span<const std::uint8_t> bytes);
  std::optional<std::vector<std::uint8_t>> loadBytes(std::string_view url, std::uint32_t version) const;
  // Removes every cached bundle (and leftover temporary files); true when none is left.
  bool clear();
  // Removes only the temporary files of stores that never finished (a crash or kill mid-write);
  // for the start of the app, before anything stores. How many were removed.
  int removeUnfinishedStores();

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path pathFor(std::string_view url, std::uint32_t version) const;
  static std::string urlHash(std::string_view url);  // lower-case hex SHA-256

 private:
  std::filesystem::path directory_;
};

}  // namespace platform::bundles
