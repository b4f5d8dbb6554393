// Numbers in text, read and written the same way everywhere: outside input (records, feeds,
// scripts, options) and short figures for log and trace lines.
//
//   platform::text::parseInteger<std::int32_t>(" -42 ");    // -42 (white space around is allowed)
//   platform::text::parseInteger<std::int32_t>("4x");       // nullopt: not a whole number
//   platform::text::parseNumber("0.25");                    // 0.25 (the whole text, no spaces)
//   platform::text::shortDecimal(1.5f, 3);                  // "1.5"; 2.0 -> "2"; -0.0001 -> "0"
//
// Nothing here throws or reads the locale: a text is a number in the "C" way or it is none.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::text {

// ASCII white space: space, tab, line breaks, vertical tab, form feed.
constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The text without white space at either end.
std::string_view trimSpace(std::string_view text);

// A whole number in the range of Int: optional white space, an optional '+' or '-', then decimal
// digits only. Anything else, or a value outside the range, is none.
template <class Int>
  requires std::is_integral_v<Int> && (!std::is_same_v<Int, bool>)
std::optional<Int> parseInteger(std::string_view text) {
  std::string_view s = trimSpace(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  // Read as a magnitude so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  using Wide = std::int64_t;
  if constexpr (std::is_unsigned_v<Int>) {
    if (negative && magnitude != 0) return std::nullopt;
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(magnitude);
  } else {
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(std::numeric_limits<Int>::min() + 1)) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (magnitude > limit) return std::nullopt;
    if (negative) return static_cast<Int>(magnitude == limit ? std::numeric_limits<Int>::min()
                                                             : static_cast<Int>(-static_cast<Wide>(magnitude)));
    return static_cast<Int>(magnitude);
  }
}

// A finite decimal number filling the whole text ("1.5", "-2", "1e3"); no white space, no
// "inf" or "nan".
std::optional<double> parseNumber(std::string_view text);

// `value` rounded to at most `decimals` places, without trailing zeros or a trailing point, and
// never "-0": the figures of trace lines and query parameters.
std::string shortDecimal(double value, int decimals);

}  // namespace platform::text
