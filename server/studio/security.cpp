/*
 * Turns passwords into salted Argon2id texts and checks attempts against them, makes random
 * tokens, and digests and compares texts. Salts and tokens draw on one kernel-fed helper, and
 * tokens and digests leave as lowercase hex through another. No state is kept between calls; a
 * failing random source, hash or digest is thrown as std::runtime_error.
 */
#include "server/studio/security.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace server::studio {
namespace {

// Argon2id at the commonly recommended floor for interactive sign-in (19 MiB, 2 passes): about
// a tenth of a second here, which the sign-in rate limit multiplies for anyone guessing.
constexpr std::uint32_t kTimeCost = 2;
// The library counts memory in KiB, so this is 19456 KiB.
constexpr std::uint32_t kMemoryKiB = 19 * 1024;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

void fillRandom(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until the buffer is full.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes from the kernel");
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xaf becomes "af".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string hashPassword(std::string_view password) {
  unsigned char salt[kSaltBytes];
  fillRandom(salt, sizeof salt);
  std::size_t length = argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id);
  std::vector<char> encoded(length);
  int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt, sizeof salt,
                                 kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(std::string("password hashing failed: ") + argon2_error_message(rc));
  // The computed length includes a closing null byte, and the copy stops there.
  return std::string(encoded.data());
}

bool verifyPassword(const std::string& stored, std::string_view password) {
  if (stored.rfind("$argon2id$", 0) != 0) return false;
  return argon2id_verify(stored.c_str(), password.data(), password.size()) == ARGON2_OK;
}

std::string randomToken(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  fillRandom(buffer.data(), buffer.size());
  return hex(buffer.data(), buffer.size());
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hex(digest, size);
}

bool sameSecret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  // Differences are gathered without an early exit. Unequal lengths have already set diff to 1,
  // and only the part both texts have is read.
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace server::studio
