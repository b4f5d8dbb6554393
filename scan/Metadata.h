// The metadata record of a recognised target: the JSON object its owner published with it, read
// key by key through one conversion rule per key.
//
//   std::optional<QIRO::Metadata> record = QIRO::Metadata::parse(metadataText);  // absent: no object
//   std::string url = record->text("bundleAndroid");      // throws MetadataError when it cannot
//   float scale = record->real("scale");
//   int mode = record->wrapCode("animation");
//   glm::vec4 key = record->colour("chromaKeyColor");     // through hexToColor
//
// Readers take their keys at the moment they need them; a key that is missing, null (except for
// a wrap code) or does not convert throws MetadataError, which ends the step that read it (the
// engine writes one error line naming the key). What the step did before stays.
//
// The rules:
//   text          the value's text form: a text as it is, an integer in decimal digits, a real in
//                 its shortest form ("0.5"), true/false; null is an error
//   trimmed text  text without leading and trailing white space
//   real          text parsed as a 32-bit float: sign, decimal point, exponent, "," separators of
//                 thousands in the whole part ("1,000.5") and surrounding white space are accepted;
//                 nothing else: a decimal comma ("0,5") is refused, as is a value beyond the float range
//   integer       text that reads back to a whole number in the 32-bit signed range: digits with an
//                 optional sign, or a decimal or exponent form of a whole number ("5.0", "2e+07");
//                 surrounding white space; no fraction, no group separators, no unit
//   wrap code     an integer as it is, a real to the nearest integer (halves to the even one), a
//                 text parsed as an integer, true 1, false 0, null 0; beyond 32 bits is an error
//   colour        hexToColor of the text
//   link          the raw value, which must be a JSON text; not trimmed
#pragma once

#include "platform/json/json.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace QIRO {

class MetadataError : public std::runtime_error {
 public:
  explicit MetadataError(const std::string& what) : std::runtime_error(what) {}
};

class Metadata {
 public:
  using Map = std::map<std::string, platform::Json, std::less<>>;

  Metadata() = default;
  explicit Metadata(Map values) : values_(std::move(values)) {}

  // The record of a metadata text; absent when the text is missing, empty, no JSON or JSON that
  // is not an object. A repeated key keeps its later value.
  static std::optional<Metadata> parse(const std::optional<std::string>& text);

  const Map& values() const { return values_; }
  bool contains(std::string_view key) const { return values_.find(key) != values_.end(); }
  // The raw value, or nullptr when the key is absent.
  const platform::Json* find(std::string_view key) const;

  std::string text(std::string_view key) const;
  std::string trimmedText(std::string_view key) const;
  float real(std::string_view key) const;
  std::int32_t integer(std::string_view key) const;
  std::int32_t wrapCode(std::string_view key) const;
  glm::vec4 colour(std::string_view key) const;
  std::string link(std::string_view key) const;

 private:
  const platform::Json& require(std::string_view key) const;
  Map values_;
};

// The same rules on a raw value; `key` names it in the error.
namespace metadata {
std::string text(const platform::Json& value, std::string_view key);
std::string trimmedText(const platform::Json& value, std::string_view key);
float real(const platform::Json& value, std::string_view key);
std::int32_t integer(const platform::Json& value, std::string_view key);
std::int32_t wrapCode(const platform::Json& value, std::string_view key);
std::string link(const platform::Json& value, std::string_view key);
// Leading and trailing white space removed (space, tab, line breaks, vertical tab, form feed).
std::string trim(std::string_view text);
}  // namespace metadata

// The colour text rule: every "0x" removed, then every "#" (both case-sensitive); characters 1-2,
// 3-4 and 5-6 are red, green and blue in hexadecimal digits of either case; characters 7-8 are
// alpha when exactly 8 remain, else alpha is 255 and anything after the sixth is ignored. Each
// byte becomes byte / 255. Fewer than 6 characters or a non-hexadecimal digit throws
// MetadataError.
glm::vec4 hexToColor(std::string_view hex);

}  // namespace QIRO
