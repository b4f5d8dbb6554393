// The picture of a recognition query: its size read from the header, then decoded to grey.
#include "reco/picture.h"

#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  (void)reco::pictureSize(bytes);
  try {
    (void)reco::decodeGray(bytes);
  } catch (const std::exception&) {
  }
  return 0;
}
