/*
 * Turns the values of a JSON record into typed ones and reports failures as MetadataError. A
 * Metadata reader fetches the raw value through require() and passes it to the function of the
 * same name in the metadata namespace, which also works without a record. The number readers parse
 * the value's text form, so a JSON number and a text with the same digits follow one path; only
 * wrapCode() looks at the JSON kind first. The local parsers return nullopt and leave the wording
 * of the error to their callers.
 */
#include "scan/Metadata.h"
#include "platform/text/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace QIRO {

using platform::Json;

namespace {

// Does not depend on the locale and is defined for negative char values, which std::isspace is
// not.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string keyName(std::string_view key) { return "metadata key \"" + std::string(key) + "\""; }

// A value in an error line: short, since a record may hold long texts.
std::string shown(std::string_view text) {
  // Cut between characters: half a character would show as a replacement mark.
  return platform::Json(platform::text::utf8Shorten(text, 40)).dump();
}

// Optional sign, then digits only; a lone sign or an empty text is refused.
std::optional<std::int32_t> parseInt32(std::string_view s) {
  std::string t = metadata::trim(s);
  std::string_view v = t;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : v) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is. The
    // limit is one above the int32 maximum because 2147483648 is still valid behind a minus sign.
    if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Refuses 2147483648 without a minus sign, which the loop lets through.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Only picks the clearer error message once real() has failed to parse: "0,5" gets the hint, while
// "1,000" parses as 1000 and never comes here. The loop bounds keep both neighbours of the comma
// inside the text.
bool hasDecimalComma(std::string_view s) {
  std::string t = metadata::trim(s);
  for (std::size_t i = 1; i + 1 < t.size(); ++i)
    if (t[i] == ',' && isDigit(t[i - 1]) && isDigit(t[i + 1])) return true;
  return false;
}

// A whole number in any text form that reads back to one: "2e+07", "1.5e7", "5.0". Read exactly
// (in double precision) so that large sizes are not rounded to float steps. No group separators.
std::optional<std::int32_t> parseWholeNumber(std::string_view s) {
  if (auto i = parseInt32(s)) return i;
  std::string t = metadata::trim(s);
  if (t.empty() || t.find(',') != std::string::npos) return std::nullopt;
  std::string_view v = t;
  // from_chars accepts a leading minus but no plus.
  if (v[0] == '+') v.remove_prefix(1);
  if (v.empty() || !(isDigit(v[0]) || v[0] == '.' || v[0] == '-')) return std::nullopt;
  // from_chars takes no "inf"/"nan" here because those start with a letter, refused above.
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  // from_chars stops at the first character it cannot use: "5 px" yields 5 without an error, and
  // only the end pointer shows the rest.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  // "-inf" passes the first-character test through its sign and is stopped here; the floor
  // comparison refuses fractions such as "1.5".
  if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
  // Both int32 limits are exact in a double, so whatever passes can be cast without overflow.
  if (d < double(std::numeric_limits<std::int32_t>::min()) || d > double(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(d);
}

// Takes the sign off, copies the number without its group separators into `clean`, and lets
// from_chars read that copy: "-1,000.5" becomes "1000.5" and the sign returns at the end.
std::optional<float> parseFloat32(std::string_view s) {
  std::string t = metadata::trim(s);
  std::string_view v = t;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  // Cleaned copy: digits, '.', exponent; group separators of the whole part dropped.
  std::string clean;
  std::size_t i = 0;
  int digits = 0;
  // Group separators only where they group thousands ("12,345,678"): a lone comma among digits is
  // a decimal comma ("0,5"), and reading it as a separator would make the value many times larger.
  int group = 0;  // digits since the last comma
  bool grouped = false;
  while (i < v.size() && (isDigit(v[i]) || (v[i] == ',' && digits > 0))) {
    if (v[i] != ',') {
      clean += v[i];
      ++digits;
      ++group;
    } else {
      // The first comma needs one to three digits before it and no leading zero; each later one
      // needs exactly three since the last. "12,345,678" meets its commas with group 2 and then 3,
      // while "0,5" fails on the zero. The front() call is valid because a comma is only reached
      // after a digit.
      if (grouped ? group != 3 : (group > 3 || clean.front() == '0')) return std::nullopt;
      grouped = true;
      group = 0;
    }
    ++i;
  }
  // The last group must be complete too: "1,5" ends with group 1 and is refused, "1,500" ends with
  // 3 and reads as 1500.
  if (grouped && group != 3) return std::nullopt;
  if (i < v.size() && v[i] == '.') {
    clean += '.';
    ++i;
    while (i < v.size() && isDigit(v[i])) {
      clean += v[i++];
      ++digits;
    }
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass and "." does not.
  if (digits == 0) return std::nullopt;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) clean += v[i++];
    int expDigits = 0;
    while (i < v.size() && isDigit(v[i])) {
      clean += v[i++];
      ++expDigits;
    }
    if (expDigits == 0) return std::nullopt;
  }
  // Anything left over, such as a unit or a second point, refuses the whole text.
  if (i != v.size()) return std::nullopt;
  if (clean.front() == '.') clean.insert(clean.begin(), '0');
  double d = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
  if (r.ptr != clean.data() + clean.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too small for a double is zero; too large is no number of this record.
    if (clean.find("e-") == std::string::npos) return std::nullopt;
    d = 0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  // Checked while still a double, because converting a value outside the float range is undefined.
  if (!std::isfinite(d) || std::abs(d) > double(std::numeric_limits<float>::max())) return std::nullopt;
  float f = static_cast<float>(d);
  return negative ? -f : f;
}

}  // namespace

namespace metadata {

std::string trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// Null is refused here, so the readers built on this function refuse it as well.
std::string text(const Json& value, std::string_view key) {
  if (value.isNull()) throw MetadataError(keyName(key) + " is null");
  return value.textForm();
}

std::string trimmedText(const Json& value, std::string_view key) { return trim(text(value, key)); }

float real(const Json& value, std::string_view key) {
  std::string t = text(value, key);
  auto f = parseFloat32(t);
  if (!f && hasDecimalComma(t))
    throw MetadataError(keyName(key) + ": " + shown(t) + " has a decimal comma; write the number with a point");
  if (!f) throw MetadataError(keyName(key) + ": " + shown(t) + " is not a decimal number");
  return *f;
}

std::int32_t integer(const Json& value, std::string_view key) {
  std::string t = text(value, key);
  auto i = parseWholeNumber(t);
  if (!i) throw MetadataError(keyName(key) + ": " + shown(t) + " is not a whole number");
  return *i;
}

// Works by JSON kind instead of text form, since null, booleans and fractions have a meaning here
// that integer() would refuse.
std::int32_t wrapCode(const Json& value, std::string_view key) {
  // A double holds both limits exactly, so the casts back to 64 bits below lose nothing.
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (value.isNull()) return 0;
  if (value.isBool()) return value.asBool() ? 1 : 0;
  if (value.isInt()) {
    std::int64_t v = value.asInt();
    if (v < std::int64_t(lo) || v > std::int64_t(hi))
      throw MetadataError(keyName(key) + ": " + value.textForm() + " does not fit a play mode");
    return static_cast<std::int32_t>(v);
  }
  if (value.isReal()) {
    double d = value.asReal();
    // Nearest integer, halves to the even neighbour.
    double r = std::floor(d);
    double frac = d - r;
    // 2.5 has floor 2, which is even, and stays 2; 3.5 has floor 3 and becomes 4; -2.5 has floor
    // -3 and becomes -2.
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
    // The range applies to the rounded value: 2147483647.4 passes as 2147483647, while
    // 2147483647.5 rounds up and is refused. NaN and infinity fail the finite test.
    if (!std::isfinite(r) || r < lo || r > hi)
      throw MetadataError(keyName(key) + ": " + value.textForm() + " does not fit a play mode");
    return static_cast<std::int32_t>(r);
  }
  // A text is not rounded: "5.0" gives 5, but "1.5" is an error although the JSON number 1.5 gives
  // 2.
  if (value.isString()) return integer(value, key);
  throw MetadataError(keyName(key) + " is a " + value.kindName() + ", not a play mode");
}

std::string link(const Json& value, std::string_view key) {
  if (!value.isString()) throw MetadataError(keyName(key) + " is a " + value.kindName() + ", not a text");
  return value.asString();
}

}  // namespace metadata

// Example: "#FF800080" leaves eight characters, giving red 1, green 128/255 (about 0.5), blue 0
// and alpha 128/255. With seven characters the last is ignored and alpha is 1.
glm::vec4 hexToColor(std::string_view hex) {
  std::string s(hex);
  // Each search starts again at the front, so a "0x" that appears by joining the remains of an
  // earlier removal goes too.
  for (std::size_t at; (at = s.find("0x")) != std::string::npos;) s.erase(at, 2);
  for (std::size_t at; (at = s.find('#')) != std::string::npos;) s.erase(at, 1);
  // Counted after the removals; this also keeps the red, green and blue lookups below inside the
  // string.
  if (s.size() < 6) throw MetadataError("colour " + shown(hex) + " has fewer than 6 hexadecimal digits");
  auto byteAt = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
      char c = s[i];
      int d = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) throw MetadataError("colour " + shown(hex) + " is not made of hexadecimal digits");
      v = v * 16 + d;
    }
    return static_cast<float>(v) / 255.0f;
  };
  float r = byteAt(0), g = byteAt(2), b = byteAt(4);
  float a = s.size() == 8 ? byteAt(6) : 1.0f;
  return {r, g, b, a};
}

// An unusable text means no record, not an error; a bad value inside a usable one only shows when
// its key is read.
std::optional<Metadata> Metadata::parse(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  auto doc = Json::parse(*text);
  if (!doc || !doc->isObject()) return std::nullopt;
  Map values;
  for (const auto& [key, value] : doc->asObject()) values[key] = value;
  return Metadata(std::move(values));
}

// The map's std::less<> lets a string_view be looked up without building a std::string.
const Json* Metadata::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// The reference points into values_, so it must not outlive the record.
const Json& Metadata::require(std::string_view key) const {
  const Json* v = find(key);
  if (!v) throw MetadataError(keyName(key) + " is missing");
  return *v;
}

std::string Metadata::text(std::string_view key) const { return metadata::text(require(key), key); }
std::string Metadata::trimmedText(std::string_view key) const { return metadata::trimmedText(require(key), key); }
float Metadata::real(std::string_view key) const { return metadata::real(require(key), key); }
std::int32_t Metadata::integer(std::string_view key) const { return metadata::integer(require(key), key); }
std::int32_t Metadata::wrapCode(std::string_view key) const { return metadata::wrapCode(require(key), key); }
std::string Metadata::link(std::string_view key) const { return metadata::link(require(key), key); }

glm::vec4 Metadata::colour(std::string_view key) const {
  // Stays outside the try: its errors already name the key, while those of hexToColor do not and
  // get the name added below.
  std::string t = text(key);
  try {
    return hexToColor(t);
  } catch (const MetadataError& e) {
    throw MetadataError(keyName(key) + ": " + e.what());
  }
}

}  // namespace QIRO
