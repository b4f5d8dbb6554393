/*
 * Converts between UTF-8 and code points, and counts and cuts UTF-8 text. Decoding, counting and
 * taking a prefix all step through the text with next, so they agree on what one character is,
 * also in damaged text. Clipping works on bytes instead and looks only near the limit.
 */
#include "platform/text/utf8.h"

namespace platform::text {
namespace {

// Decodes one code point at `i` and advances `i`; invalid input yields U+FFFD and skips one byte.
char32_t next(std::string_view text, size_t& i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // The lead byte's high bits give the length, and its low bits start the value. C3 A9 starts with
  // 3 and becomes (3 << 6) | 0x29 = 0xE9. The minimum is the smallest value that needs this
  // length.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // Stray continuation bytes and leads from 0xF8 up end here.
    ++i;
    return kReplacementCharacter;
  }
  if (i + static_cast<size_t>(length) > text.size()) {
    ++i;
    return kReplacementCharacter;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char c = byte(i + static_cast<size_t>(k));
    if ((c & 0xC0) != 0x80) {
      // Skips only the lead, so the byte that broke the sequence is decoded on its own: C3 41
      // gives U+FFFD, then 'A'.
      ++i;
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms (C0 80 would be 0), values beyond Unicode and surrogates.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacementCharacter;
  }
  i += static_cast<size_t>(length);
  return cp;
}

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
  std::u32string out;
  // Each code point uses at least one byte, so this is enough room.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(next(text, i));
  return out;
}

std::string encodeUtf8(std::u32string_view codepoints) {
  std::string out;
  out.reserve(codepoints.size());
  for (char32_t cp : codepoints) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

size_t utf8Length(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) next(text, i);
  return count;
}

std::string utf8Prefix(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) next(text, i);
  // Copies the source bytes, so invalid ones stay as they are.
  return std::string(text.substr(0, i));
}

std::string_view utf8Clip(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[cut] is the first byte left out. For 61 E2 82 AC and a limit of 3, cut moves from 3 to 1
  // and only "a" remains.
  size_t cut = maxBytes;
  // Back over continuation bytes (10xxxxxx) to the start of the character that the limit splits;
  // a broken text may have more of them than a character can, so look back at most three.
  for (int steps = 0; steps < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++steps) --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = maxBytes;  // no lead byte near: not UTF-8 here
  return text.substr(0, cut);
}

std::string utf8Shorten(std::string_view text, size_t maxBytes, std::string_view mark) {
  std::string out(utf8Clip(text, maxBytes));
  // The mark comes on top of maxBytes, so the result can be longer than the limit.
  if (out.size() < text.size()) out += mark;
  return out;
}

}  // namespace platform::text
