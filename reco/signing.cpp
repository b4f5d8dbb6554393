/*
 * Builds and checks the parts of a signed request: hex digests, the keyed signature, the
 * comparison of two signatures and the HTTP date in both directions. signRequest joins method,
 * path, date and the body's digest into one text and runs HMAC over it, so both sides must pass
 * identical strings. No function here looks up a secret or compares a date with the clock; that is
 * left to the caller.
 */
#include "reco/signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>

namespace reco {

namespace {

std::string toHex(const unsigned char* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Indexed by tm_wday and tm_mon. Fixed English names, because strftime's would follow the locale;
// httpDate writes from these tables and parseHttpDate matches against them.
const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string sha256Hex(const std::uint8_t* data, std::size_t size) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data, size, digest);
  return toHex(digest, sizeof digest);
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  // The buffer fits the largest digest, so the length HMAC reports (32 for SHA-256) decides how
  // much is written out.
  return toHex(digest, length);
}

std::string signRequest(std::string_view secret, std::string_view method, std::string_view path,
                        std::string_view date, const std::vector<std::uint8_t>& body) {
  std::string message;
  // The newlines keep the fields apart, so moving a character from one field to the next changes
  // the signed text.
  message.append(method).append("\n").append(path).append("\n").append(date).append("\n");
  message += sha256Hex(body.data(), body.size());
  return hmacSha256Hex(secret, message);
}

bool sameText(std::string_view given, std::string_view expected) {
  // Compares as many bytes as the expected text has, whatever is given, so the time spent
  // tells nothing about where the first difference is.
  std::string padded(expected.size(), '\0');
  std::memcpy(padded.data(), given.data(), std::min(given.size(), expected.size()));
  bool same = CRYPTO_memcmp(padded.data(), expected.data(), expected.size()) == 0;
  // A longer text can agree in all the bytes compared, so the lengths must match too.
  return same && given.size() == expected.size();
}

std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": exactly 29 characters.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text.substr(25) != " GMT") return std::nullopt;
  int wday = -1, mon = -1;
  for (int i = 0; i < 7; ++i) if (text.substr(0, 3) == kDays[i]) wday = i;
  for (int i = 0; i < 12; ++i) if (text.substr(8, 3) == kMonths[i]) mon = i;
  if (wday < 0 || mon < 0) return std::nullopt;
  // Reads exactly n digits. A sign or a blank fails, which strtol would let through.
  auto number = [&](std::size_t at, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int day, year, hour, minute, second;
  if (!number(5, 2, day) || text[7] != ' ' || text[11] != ' ' || !number(12, 4, year) || text[16] != ' ' ||
      !number(17, 2, hour) || text[19] != ':' || !number(20, 2, minute) || text[22] != ':' || !number(23, 2, second)) {
    return std::nullopt;
  }
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC and carries days over: 31 Feb 2026 becomes 3 Mar 2026, so
  // converting back shows a different day and month.
  std::time_t t = timegm(&tm);
  std::tm check{};
  gmtime_r(&t, &check);
  if (check.tm_mday != day || check.tm_mon != mon) return std::nullopt;  // 31 Feb and the like
  return t;
}

}  // namespace reco
