/*
 * Parses a small markup for bold, italic, colour and links into styled runs, plain text and link
 * spans. parseRichText() scans for tags, applyTag() changes the current Style, and Builder gathers
 * the text between accepted tags and joins neighbours of equal style. Markup that is not
 * recognised stays in the text. RichText holds the source string and parses it only when parsed()
 * finds that its stored result no longer matches.
 */
#include "platform/ui/rich_text.h"

#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/text/utf8.h"

#include <cctype>

namespace platform::ui {
namespace {

// Takes six or eight hex digits after a #, quoted or not, and nothing else: #FF8000 gives 1,
// 128/255 (about 0.5) and 0, with alpha left at 1.
std::optional<Color> parseHexColour(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.empty() || v.front() != '#') return std::nullopt;
  v.remove_prefix(1);
  if (v.size() != 6 && v.size() != 8) return std::nullopt;
  float channel[4] = {1, 1, 1, 1};
  for (std::size_t i = 0; i < v.size(); i += 2) {
    int value = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      const char ch = v[k];
      int d = 0;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + d;
    }
    channel[i / 2] = static_cast<float>(value) / 255.0f;
  }
  return Color{channel[0], channel[1], channel[2], channel[3]};
}

std::string unquote(std::string_view v) {
  // The length check keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Counters and stacks let tags nest: closing an inner bold leaves the outer one on, and closing a
// colour brings back the one before it.
struct Style {
  int bold = 0;
  int italic = 0;
  std::vector<Color> colours;
  std::vector<std::string> links;
};

class Builder {
 public:
  void append(std::string_view piece, const Style& s) {
    if (piece.empty()) return;
    TextRun run;
    run.bold = s.bold > 0;
    run.italic = s.italic > 0;
    if (!s.colours.empty()) run.color = s.colours.back();
    if (!s.links.empty()) run.link = s.links.back();
    // Link spans are measured in code points, not bytes, so a two-byte letter counts once.
    const int chars = static_cast<int>(text::utf8Length(piece));
    if (!out.runs.empty()) {
      TextRun& last = out.runs.back();
      if (last.bold == run.bold && last.italic == run.italic && last.color == run.color && last.link == run.link) {
        last.text += piece;
        extendLink(run.link, chars);
        out.plain += piece;
        plainChars += chars;
        return;
      }
    }
    run.text = std::string(piece);
    out.runs.push_back(std::move(run));
    // Has to come before plainChars grows, because extendLink takes it as the start of this piece.
    extendLink(out.runs.back().link, chars);
    out.plain += piece;
    plainChars += chars;
  }
  // A link opened anew starts a new span even when the URL repeats.
  void openLink() { linkOpened = true; }

  RichTextParse out;

 private:
  void extendLink(const std::string& url, int chars) {
    if (url.empty()) return;
    if (!linkOpened && !out.links.empty() && out.links.back().url == url &&
        out.links.back().firstChar + out.links.back().charCount == plainChars) {
      out.links.back().charCount += chars;
      return;
    }
    out.links.push_back({url, plainChars, chars});
    linkOpened = false;
  }
  int plainChars = 0;
  bool linkOpened = false;
};

// Applies one tag; false when it is no tag of the markup (it then stays as text).
bool applyTag(std::string_view tag, Style& s, Builder& b) {
  auto lower = [](std::string_view v) {
    std::string o(v);
    // The cast matters: tolower is undefined for negative values other than EOF, and non-ASCII
    // bytes are negative where char is signed.
    for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
  };
  const bool closing = !tag.empty() && tag.front() == '/';
  if (closing) {
    const std::string name = lower(tag.substr(1));
    // A closing tag with nothing open is refused, so it stays visible and the count cannot go
    // below zero.
    if (name == "b" && s.bold > 0) return --s.bold, true;
    if (name == "i" && s.italic > 0) return --s.italic, true;
    if (name == "color" && !s.colours.empty()) return s.colours.pop_back(), true;
    if (name == "link" && !s.links.empty()) {
      s.links.pop_back();
      b.openLink();  // what follows an inner link's end is its own span
      return true;
    }
    return false;
  }
  const std::string name = lower(tag.substr(0, tag.find('=')));
  if (tag.find('=') == std::string_view::npos) {
    if (name == "b") return ++s.bold, true;
    if (name == "i") return ++s.italic, true;
    return false;
  }
  const std::string_view value = tag.substr(tag.find('=') + 1);
  if (name == "color") {
    auto c = parseHexColour(value);
    if (!c) return false;
    s.colours.push_back(*c);
    return true;
  }
  if (name == "link") {
    std::string url = unquote(value);
    // An empty URL in a run stands for no link, so it cannot be opened as one.
    if (url.empty()) return false;
    s.links.push_back(std::move(url));
    b.openLink();
    return true;
  }
  return false;
}

}  // namespace

RichTextParse parseRichText(std::string_view markup) {
  Builder b;
  Style s;
  std::size_t i = 0, textStart = 0;
  while (i < markup.size()) {
    if (markup[i] != '<') {
      ++i;
      continue;
    }
    const std::size_t close = markup.find('>', i + 1);
    const std::size_t nextOpen = markup.find('<', i + 1);
    // A bracket with no end, or with another opening one before its end, is plain text: in 1 < 2
    // followed by a bold tag, only the later bracket starts a tag.
    if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
      ++i;
      continue;
    }
    const std::string_view tag = markup.substr(i + 1, close - i - 1);
    Style before = s;
    // The text so far carries the style that held before this tag.
    std::string_view pending = markup.substr(textStart, i - textStart);
    // When the tag is refused textStart stays put, so the tag itself is carried along as part of
    // the next piece.
    if (applyTag(tag, s, b)) {
      b.append(pending, before);
      textStart = close + 1;
    }
    i = close + 1;
  }
  // Tags still open at the end hold for the rest of the text.
  b.append(markup.substr(textStart), s);
  return std::move(b.out);
}

void RichText::describe(TypeBuilder<RichText>& t) {
  t.field("text", &RichText::text_);
  t.field("color", &RichText::color);
  t.field("raycastTarget", &RichText::raycastTarget);
  t.field("fontSize", &RichText::fontSize);
  t.field("alignment", &RichText::alignment);
  t.field("bold", &RichText::bold);
  t.field("supportRichText", &RichText::supportRichText);
}

void RichText::setText(const std::string& text) {
  // Setting equal text does nothing, not even a trace; parsing new text waits for parsed().
  if (text == text_) return;
  text_ = text;
  Scene* s = gameObject().scene();
  if (s && s->live()) trace::emit(trace::kind::text, gameObject().path() + " " + trace::quote(text_));
}

const RichTextParse& RichText::parsed() const {
  // Comparing the source itself, rather than a flag set by setText(), catches a change to text_
  // however it was written.
  if (!parsed_ || parsedFrom_ != text_ || parsedRich_ != supportRichText) {
    if (supportRichText) {
      parsed_ = parseRichText(text_);
    } else {
      RichTextParse plain;
      plain.plain = text_;
      // Empty text gives no runs, just as the parser does for empty markup.
      if (!text_.empty()) {
        TextRun run;
        run.text = text_;
        plain.runs.push_back(std::move(run));
      }
      parsed_ = std::move(plain);
    }
    parsedFrom_ = text_;
    parsedRich_ = supportRichText;
  }
  return *parsed_;
}

}  // namespace platform::ui
