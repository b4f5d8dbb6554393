#include "content/consent.h"

#include "platform/text/numbers.h"

#include <algorithm>
#include <cmath>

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

std::string downloadQuestion(std::int64_t fileSize, bool onCarrierData) {
  std::string text;
  if (fileSize > 0) {
    // Rounded up to a tenth so that a small download never reads as "0 MB".
    const double tenths = std::ceil(static_cast<double>(fileSize) / 100000.0);
    text = "This content is " + platform::text::shortDecimal(std::max(1.0, tenths) / 10.0, 1) + " MB";
  } else {
    text = "The size of this content is not known";
  }
  if (onCarrierData) text += " and you are on mobile data";
  return text + ". Download it now?";
}

std::string downloadingText(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return "Downloading ...";
  const std::uint64_t percent = received >= total ? 100 : received * 100 / total;
  return "Downloading " + std::to_string(percent) + "%";
}

}  // namespace content
