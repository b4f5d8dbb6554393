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

}  // namespace content
