// A text element with markup: bold, italic, colour and links, for texts that come with styling.
//
//   rich->setText("Read <b>the terms</b> at <link=\"https://example.org/t\">our page</link>");
//   rich->plainText();        // "Read the terms at our page": what is laid out and measured
//   rich->parsed().runs;      // pieces of equal style, in order, for the renderer
//   rich->links();            // {url, firstChar, charCount} in code points of the plain text
//
// Markup: <b>..</b>, <i>..</i>, <color=#RRGGBB>..</color> (or #RRGGBBAA, quotes allowed),
// <link=URL>..</link> (quotes allowed: <link="URL">). Tags nest; a tag left open runs to the end.
// Anything else that looks like a tag (an unknown name, a closing tag with nothing open, a bad
// colour) stays in the text as written, so a stray "<" never loses characters. With
// supportRichText off the whole text is plain. setText is traced like Text's.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/widgets.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

struct TextRun {
  std::string text;  // UTF-8, markup removed
  bool bold = false;
  bool italic = false;
  std::optional<Color> color;  // none: the element's colour
  std::string link;            // empty: no link
};

struct TextLink {
  std::string url;
  int firstChar = 0;  // code points into the plain text
  int charCount = 0;
};

struct RichTextParse {
  std::string plain;
  std::vector<TextRun> runs;
  std::vector<TextLink> links;
};

RichTextParse parseRichText(std::string_view markup);

class RichText : public Graphic {
  QIRO_COMPONENT(RichText)
 public:
  static void describe(TypeBuilder<RichText>& t);

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  int fontSize = 28;
  TextAnchor alignment = TextAnchor::upperLeft;
  bool bold = false;
  bool supportRichText = true;

  const RichTextParse& parsed() const;
  const std::string& plainText() const { return parsed().plain; }
  const std::vector<TextLink>& links() const { return parsed().links; }

 private:
  std::string text_;
  mutable std::optional<RichTextParse> parsed_;
  mutable std::string parsedFrom_;
  mutable bool parsedRich_ = true;
};

}  // namespace platform::ui
