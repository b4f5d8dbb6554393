/*
 * Turns a form body into decoded name/value pairs, finds one by name and compares a presented
 * secret with the expected one. parseForm splits the raw text first and decodes each piece
 * afterwards, so an escaped separator stays data. formField hands back a copy or nullopt, which
 * secretMatches takes directly and treats as no match.
 */
#include "server/form.h"

namespace server {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // Both digits passed hexValue above, which gives -1 for anything else: "%41" becomes 4 * 16
      // + 1 = 65, the letter A.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

FormFields parseForm(std::string_view body) {
  FormFields fields;
  std::size_t start = 0;
  // After a trailing "&", start equals the size; substr there is still valid and gives an empty
  // pair, which is skipped.
  while (start <= body.size()) {
    std::size_t amp = body.find('&', start);
    std::string_view pair = body.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        fields.emplace_back(decode(pair), std::string());
      } else {
        // Only the first "=" separates: "a=b=c" gives the value "b=c".
        fields.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
      }
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

std::optional<std::string> formField(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

bool secretMatches(const std::optional<std::string>& presented, std::string_view secret) {
  if (!presented || secret.empty()) return false;
  const std::string& given = *presented;
  // Every byte of the server secret is visited whatever the presented value holds; a length
  // mismatch is folded into the same accumulator instead of returning early.
  volatile unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = diff | (g ^ static_cast<unsigned char>(secret[i]));
  }
  return diff == 0;
}

}  // namespace server
