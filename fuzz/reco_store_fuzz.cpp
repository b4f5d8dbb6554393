// A target's stored feature file and its metadata text, as a damaged target folder may hold them.
#include "reco/feature_file.h"
#include "reco/target_store.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  try {
    (void)reco::decodeFeatureFile(bytes);
  } catch (const std::exception&) {
  }
  (void)reco::metadataWarnings(std::string(bytes.begin(), bytes.end()));
  (void)reco::isValidTargetId(std::string(bytes.begin(), bytes.end()));
  return 0;
}
