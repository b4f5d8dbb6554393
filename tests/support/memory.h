// The process's own memory, for tests that bound what a hostile peer may cost.
//
//   const long before = testsupport::peakKiB();
//   ... the hostile run ...
//   EXPECT_LT((testsupport::peakKiB() - before) / 1024, testsupport::peakBoundMiB(286));
//
// Under the address sanitizer the same run costs more: every allocation carries red zones and
// freed blocks stay in the sanitizer's quarantine (256 MiB by default) instead of being reused,
// so a run that frees and allocates large buffers in turn shows a higher peak. The bound a test
// states is the one of the ordinary builds; peakBoundMiB() widens it under the sanitizer only.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The peak resident set of this process so far (VmHWM), in KiB; 0 where it cannot be read.
inline long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The sanitizer's quarantine of freed blocks at its default size (ASAN_OPTIONS quarantine_size_mb,
// which the asan preset leaves alone).
inline constexpr long kQuarantineMiB = 256;

// A bound on the growth of the peak: `normal` in ordinary builds; under the address sanitizer the
// same plus the quarantine, plus half again for red zones and shadow memory. A runaway (a body
// kept whole, pictures piling up) still passes either bound by far.
constexpr long peakBoundMiB(long normal) { return kAddressSanitizer ? normal + kQuarantineMiB + normal / 2 : normal; }

}  // namespace testsupport
