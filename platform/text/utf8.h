// UTF-8 text as code points: every "character" count in the UI is a count of code points.
//
//   std::u32string cps = platform::text::decodeUtf8("Grüße");   // 5 code points
//   std::string head = platform::text::utf8Prefix("Grüße", 3);   // "Grü"
//
// Broken sequences (stray continuation bytes, overlong forms, surrogates, cut-off ends) become
// U+FFFD, one per offending byte, so a bad text draws replacement marks and never stops a frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

constexpr char32_t kReplacementCharacter = 0xFFFD;

std::u32string decodeUtf8(std::string_view text);
std::string encodeUtf8(std::u32string_view codepoints);
// Number of code points (as decodeUtf8 counts them).
size_t utf8Length(std::string_view text);
// The first `count` code points of `text` (all of it when shorter), as UTF-8.
std::string utf8Prefix(std::string_view text, size_t count);
// The longest start of `text` of at most maxBytes bytes that ends between two characters, so a
// byte limit never leaves half a character behind (which a JSON writer would refuse).
std::string_view utf8Clip(std::string_view text, size_t maxBytes);
// utf8Clip plus `mark` when anything was cut off.
std::string utf8Shorten(std::string_view text, size_t maxBytes, std::string_view mark = "...");

}  // namespace platform::text
