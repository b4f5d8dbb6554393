// The studio's secrets: password hashes, random tokens and their stored digests.
//
//   std::string stored = studio::hashPassword(password);      // "$argon2id$v=19$m=...": salt inside
//   bool ok = studio::verifyPassword(stored, attempt);
//   std::string cookie = studio::randomToken();               // 64 hex characters, 256 bits
//   std::string key = studio::sha256Hex(cookie);              // what the database keeps
#pragma once

#include <string>
#include <string_view>

namespace server::studio {

// Argon2id with a fresh 16-byte salt; the parameters travel in the encoded text, so stronger
// ones later still verify old hashes. Throws std::runtime_error when the library fails.
std::string hashPassword(std::string_view password);
// false for a wrong password and for a stored text that is no Argon2id hash.
bool verifyPassword(const std::string& stored, std::string_view password);

// `bytes` bytes from the kernel's random source, as lowercase hexadecimal.
std::string randomToken(std::size_t bytes = 32);
std::string sha256Hex(std::string_view text);
// Time depends on the lengths only, never on where the texts differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace server::studio
