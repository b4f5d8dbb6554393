// The download-consent rule: whether the user must agree before content is fetched.
//
//   bool ask = content::mustAskBeforeDownload({
//       .onCarrierData = platform::net::reachability() == platform::net::Reachability::carrierData,
//       .fileSize = size, .sizeLimitMbs = mSizeLimitMbs,
//       .product = content::LimitProduct::wide64, .cached = isCached});
//
// Ask when the device is on carrier data, the content is not in a cache, and the record's size
// is strictly greater than the limit in megabytes of 1,000,000 bytes. Wi-Fi, cable and no
// network never ask; neither does a size within the limit.
//
// Where the two scan screens differ, the caller says so:
// - product: the newer screen works the limit out in 64 bits; the older one in 32-bit signed
//   arithmetic, so a limit above 2147 MB wraps (3000 MB reads as -1294967296 bytes and every size
//   is then over it). Kept, because the older screen's stored records were tuned against it.
// - cached: the newer screen asks only for bundles and checks the bundle cache; the older one
//   checks the bundle cache for 3D content, the file cache for videos and pictures, and treats
//   content of unknown kind as never cached.
#pragma once

#include <cstdint>
#include <string>

namespace content {

enum class LimitProduct { wide64, signed32 };

struct ConsentQuestion {
  bool onCarrierData = false;
  std::int64_t fileSize = 0;
  std::int32_t sizeLimitMbs = 10;
  LimitProduct product = LimitProduct::wide64;
  bool cached = false;
};

// The limit in bytes as the caller's arithmetic works it out.
std::int64_t sizeLimitBytes(std::int32_t sizeLimitMbs, LimitProduct product);
bool mustAskBeforeDownload(const ConsentQuestion& q);

// The download question's message: the size in megabytes of 1,000,000 bytes (one decimal, at
// least "0.1 MB") when the record gives one (fileSize > 0), and "mobile data" only when the
// device is on it.
//   "This content is 25.3 MB and you are on mobile data. Download it now?"
//   "This content is 25.3 MB. Download it now?"
std::string downloadQuestion(std::int64_t fileSize, bool onCarrierData);

// The download indicator's text: "Downloading 42%" once the size is known (received of total,
// rounded down, never past 100), else "Downloading ...".
std::string downloadingText(std::uint64_t received, std::uint64_t total);

}  // namespace content
