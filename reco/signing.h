// The recognition service's signed requests, shared by the service and its clients.
//
//   std::string date = reco::httpDate(std::time(nullptr));             // "Wed, 23 Dec 2026 20:50:14 GMT"
//   std::string sig = reco::signRequest(secret, "POST", "/vopa/qiro/api/reco/query", date, body);
//   headers: X-Qiro-Key: KEYID, X-Qiro-Date: date, X-Qiro-Signature: sig
//
// The signature is the hex HMAC-SHA256, with the key's secret, of
// METHOD "\n" PATH "\n" DATE "\n" hex(SHA-256(body)), PATH as sent (base included, no query).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reco {

std::string sha256Hex(const std::uint8_t* data, std::size_t size);
std::string hmacSha256Hex(std::string_view key, std::string_view message);
std::string signRequest(std::string_view secret, std::string_view method, std::string_view path,
                        std::string_view date, const std::vector<std::uint8_t>& body);
// Constant time in the length of `expected`; false on any difference, also of length.
bool sameText(std::string_view given, std::string_view expected);

// RFC 7231 IMF-fixdate.
std::string httpDate(std::time_t t);
// Accepts IMF-fixdate only; none for anything else.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace reco
