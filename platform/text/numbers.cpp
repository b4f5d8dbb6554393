/*
 * Trims text, parses whole-text decimal numbers and prints short figures.
 */
#include "platform/text/numbers.h"

#include <cmath>
#include <cstdio>

namespace platform::text {

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "1.5x" fails because parsing stops before the end; "inf" parses but is not finite.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string shortDecimal(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  decimals = decimals < 0 ? 0 : decimals > 12 ? 12 : decimals;
  // The longest result has 309 integer digits, a sign, a point and 12 decimals, so it fits.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string s = buffer;
  // Without a point, zeros are significant: "100" must stay.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // -0.0001 at 3 places goes "-0.000", "-0", "0".
  if (s == "-0") s = "0";
  return s;
}

}  // namespace platform::text
