#include "reco/distances.h"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define RECO_HAS_AVX2_PATH 1
#endif

namespace reco {

RECO_POPCOUNT_CLONES
std::size_t nearerThanPortable(const Descriptor& q, const Descriptor* d, std::size_t n, int limit, std::uint32_t* at,
                               std::uint16_t* dist) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int h = hamming(q, d[i]);
    if (h < limit) {
      at[k] = static_cast<std::uint32_t>(i);
      dist[k++] = static_cast<std::uint16_t>(h);
    }
  }
  return k;
}

namespace {

#ifdef RECO_HAS_AVX2_PATH

// Per-byte bit counts by a nibble table, summed per 64-bit lane: four partial counts (each at
// most 64) of one descriptor.
__attribute__((target("avx2"))) inline __m256i laneCounts(__m256i q, const Descriptor* d, __m256i table,
                                                          __m256i nibble) {
  __m256i x = _mm256_xor_si256(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d->data())));
  __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
  __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
  return _mm256_sad_epu8(_mm256_add_epi8(lo, hi), _mm256_setzero_si256());
}

// An index list is read from memory once per query and then from cache for the other query
// descriptors that probe it. Two things pay here: asking for the list's memory 2 KB ahead (the
// processor's own prefetcher stops at every 4 KB page, and lists are a few pages long), and
// deciding four descriptors at a time whether any is near enough to look at, since almost none
// is. Scalar popcount is not the limit; the branch per descriptor and the waits on memory were.
__attribute__((target("avx2,popcnt"))) std::size_t nearerThanAvx2(const Descriptor& q, const Descriptor* d,
                                                                  std::size_t n, int limit, std::uint32_t* at,
                                                                  std::uint16_t* dist) {
  constexpr std::size_t kAhead = 64;  // descriptors: 2 KB
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                         2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i qv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q.data()));
  const __m128i limits = _mm_set1_epi16(static_cast<short>(limit > 0x7fff ? 0x7fff : limit));
  std::size_t k = 0, i = 0;
  for (; i + 4 <= n; i += 4) {
    // A prefetch past the end of the array is a hint, never a fault; the address is made from
    // an integer so that no pointer past the array is formed.
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(d + i) + kAhead * sizeof(Descriptor);
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
    __m256i a = laneCounts(qv, d + i, table, nibble);
    __m256i b = laneCounts(qv, d + i + 1, table, nibble);
    __m256i c = laneCounts(qv, d + i + 2, table, nibble);
    __m256i e = laneCounts(qv, d + i + 3, table, nibble);
    // Each 64-bit lane: a | b << 16 | c << 32 | e << 48; a field's sum over the four lanes is
    // at most 256 and stays in its 16 bits.
    __m256i packed = _mm256_or_si256(_mm256_or_si256(a, _mm256_slli_epi64(b, 16)),
                                     _mm256_or_si256(_mm256_slli_epi64(c, 32), _mm256_slli_epi64(e, 48)));
    __m128i s = _mm_add_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    s = _mm_add_epi16(s, _mm_unpackhi_epi64(s, s));  // the four distances in the low 64 bits
    int near = _mm_movemask_epi8(_mm_cmplt_epi16(s, limits)) & 0xff;
    if (near == 0) continue;
    alignas(16) std::uint16_t four[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(four), s);
    for (int j = 0; j < 4; ++j) {
      if (near & (1 << (2 * j))) {
        at[k] = static_cast<std::uint32_t>(i + j);
        dist[k++] = four[j];
      }
    }
  }
  std::size_t tail = nearerThanPortable(q, d + i, n - i, limit, at + k, dist + k);
  for (std::size_t j = k; j < k + tail; ++j) at[j] += static_cast<std::uint32_t>(i);
  return k + tail;
}

using NearerThan = std::size_t (*)(const Descriptor&, const Descriptor*, std::size_t, int, std::uint32_t*,
                                   std::uint16_t*);

NearerThan pick() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? nearerThanAvx2 : nearerThanPortable;
}

#endif

}  // namespace

std::size_t nearerThan(const Descriptor& q, const Descriptor* d, std::size_t n, int limit, std::uint32_t* at,
                       std::uint16_t* dist) {
#ifdef RECO_HAS_AVX2_PATH
  static const NearerThan kNearerThan = pick();
  return kNearerThan(q, d, n, limit, at, dist);
#else
  return nearerThanPortable(q, d, n, limit, at, dist);
#endif
}

}  // namespace reco
