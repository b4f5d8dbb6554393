#include "content/consent.h"

namespace content {

std::int64_t sizeLimitBytes(std::int32_t sizeLimitMbs, LimitProduct product) {
  const std::int64_t wide = static_cast<std::int64_t>(sizeLimitMbs) * 1000000;
  if (product == LimitProduct::wide64) return wide;
  // Two's complement wrap of the 32-bit product, spelled out: signed overflow itself is undefined.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

bool mustAskBeforeDownload(const ConsentQuestion& q) {
  return q.onCarrierData && !q.cached && q.fileSize > sizeLimitBytes(q.sizeLimitMbs, q.product);
}

}  // namespace content
