#include "platform/render/scene_drawing.h"

#include "platform/files/files.h"
#include "platform/input/screen.h"
#include "platform/render/components.h"
#include "platform/render/device.h"
#include "platform/render/texture.h"
#include "platform/render/ui_painter.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"
#include "platform/text/font.h"
#include "platform/text/utf8.h"
#include "platform/ui/canvas_scaler.h"
#include "platform/ui/rect_mask.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace platform::render {
namespace {

struct Fonts {
  std::shared_ptr<text::Font> regular, bold;
  bool tried = false;
  const text::Font* get(bool wantBold) {
    if (!tried) {
      tried = true;
      std::string why;
      regular = text::Font::load(text::Font::defaultPath(files::assetPath()), &why);
      if (!regular) log::error("no font for the interface: " + why);
      bold = text::Font::load(text::Font::boldPath(files::assetPath()), &why);
    }
    if (wantBold && bold) return bold.get();
    return regular.get();
  }
};

// Pictures of UI images become textures here. New pictures are uploaded a few per frame, so that
// a list whose pictures all arrive at once spreads the uploads; until its turn an image shows
// its previous texture, or its colour.
constexpr int kPictureUploadsPerFrame = 4;

struct PictureCache {
  struct Entry {
    Ref<ui::Image> owner;
    std::shared_ptr<const Bitmap> picture;
    std::shared_ptr<Texture2D> texture;
  };
  std::map<std::uint64_t, Entry> entries;
  int uploadsThisFrame = 0;

  std::shared_ptr<Texture2D> textureFor(ui::Image& img) {
    auto& e = entries[img.instanceId()];
    if (e.picture != img.picture && uploadsThisFrame < kPictureUploadsPerFrame) {
      e.owner = Ref<ui::Image>(&img);
      e.picture = img.picture;
      e.texture = img.picture ? std::make_shared<Texture2D>(*img.picture) : nullptr;
      if (e.texture) {
        e.texture->apply();
        ++uploadsThisFrame;
      }
    }
    if (!e.owner) e.owner = Ref<ui::Image>(&img);
    return e.texture;
  }
  void prune() {
    std::erase_if(entries, [](auto& kv) { return !kv.second.owner; });
    uploadsThisFrame = 0;
  }
};

// Text layouts of UI texts, kept per element until its text, box size, font or style changes:
// laying out (shaping, wrapping, shortening) is the costly part of drawing text.
struct TextLayoutCache {
  struct Entry {
    Ref<Component> owner;
    std::string text;
    const text::Font* font = nullptr;
    float width = 0, height = 0;
    text::TextStyle style;
    text::TextLayout layout;
    bool used = false;
  };
  std::map<std::uint64_t, Entry> entries;

  static bool sameStyle(const text::TextStyle& a, const text::TextStyle& b) {
    return a.pixelSize == b.pixelSize && a.lineSpacing == b.lineSpacing && a.horizontal == b.horizontal &&
           a.vertical == b.vertical && a.wrap == b.wrap && a.verticalOverflow == b.verticalOverflow;
  }
  const text::TextLayout& layoutFor(Component& owner, const text::Font& font, std::string_view text,
                                    const text::TextStyle& style, float width, float height) {
    Entry& e = entries[owner.instanceId()];
    e.used = true;
    if (!e.owner || e.font != &font || e.text != text || e.width != width || e.height != height ||
        !sameStyle(e.style, style)) {
      e.owner = Ref<Component>(&owner);
      e.font = &font;
      e.text.assign(text);
      e.width = width;
      e.height = height;
      e.style = style;
      e.layout = text::layout(font, text, style, width, height);
    }
    return e.layout;
  }
  // Entries of elements gone, or not drawn this frame (hidden, scrolled away), are let go.
  void prune() {
    std::erase_if(entries, [](auto& kv) { return !kv.second.owner || !kv.second.used; });
    for (auto& [id, e] : entries) e.used = false;
  }
};

struct State {
  Fonts fonts;
  PictureCache pictures;
  TextLayoutCache texts;
  std::unique_ptr<UiPainter> painter;
};

State& state() {
  static State s;
  return s;
}

text::TextStyle styleOf(int fontSize, ui::TextAnchor alignment) {
  text::TextStyle s;
  s.pixelSize = std::max(1, fontSize);
  int a = static_cast<int>(alignment);
  s.horizontal = a % 3 == 0 ? text::HorizontalAlign::left : a % 3 == 1 ? text::HorizontalAlign::center
                                                                        : text::HorizontalAlign::right;
  s.vertical = a / 3 == 0 ? text::VerticalAlign::top : a / 3 == 1 ? text::VerticalAlign::middle
                                                                  : text::VerticalAlign::bottom;
  return s;
}

glm::vec4 vec(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Links without a colour of their own stand out in this colour.
constexpr glm::vec4 kLinkColor{0.30f, 0.64f, 1.0f, 1.0f};

// One layout of the plain text, drawn run by run: each run's glyphs in its own colour and weight.
// There is no italic face; italic runs draw upright.
void drawRichText(ui::RichText& rich, const RectF& box, UiPainter& painter) {
  const ui::RichTextParse& parsed = rich.parsed();
  if (parsed.plain.empty()) return;
  const text::Font* regular = state().fonts.get(rich.bold);
  if (!regular) return;
  text::TextStyle style = styleOf(ui::scaledFontSize(rich.gameObject(), rich.fontSize), rich.alignment);
  const text::TextLayout& all = state().texts.layoutFor(rich, *regular, parsed.plain, style, box.width, box.height);
  int first = 0;
  for (const ui::TextRun& run : parsed.runs) {
    int count = static_cast<int>(text::utf8Length(run.text));
    text::TextLayout part = all;
    part.glyphs.clear();
    for (const auto& g : all.glyphs)
      if (g.index >= first && g.index < first + count) part.glyphs.push_back(g);
    first += count;
    if (part.glyphs.empty()) continue;
    glm::vec4 color = run.color ? vec(*run.color) : !run.link.empty() ? kLinkColor : vec(rich.color);
    const text::Font* font = (run.bold || rich.bold) ? state().fonts.get(true) : regular;
    painter.drawTextLayout(*font, part, style.pixelSize, {box.x, box.y}, color);
  }
}

// `clip` is the intersection of the masks above (null: none). Under a mask, an object whose box
// lies wholly outside it is skipped with everything it holds: the rows of a list that are
// scrolled away cost nothing. (What sits under a masked object is taken to lie within it, as
// the rows of a list do; a box without area says nothing about its children and is never cut.)
void drawObject(GameObject& g, UiPainter& painter, float screenHeight, const RectF* clip) {
  if (!g.activeSelf()) return;
  ui::Rect r = ui::RectTransform::rectOf(g);
  // The UI model counts y up from the bottom; the painter y down from the top.
  RectF box{r.x, screenHeight - (r.y + r.height), r.width, r.height};
  if (clip && !box.empty() && RectF::intersect(*clip, box).empty()) return;
  for (auto& c : g.components()) {
    if (!c->enabled()) continue;
    if (auto* img = dynamic_cast<ui::Image*>(c.get())) {
      std::shared_ptr<Texture> tex;
      if (img->picture) tex = state().pictures.textureFor(*img);
      else if (!img->sprite.empty()) tex = assetTexture(img->sprite);
      if (tex) painter.drawImage(box, tex, vec(img->color));
      else painter.fillRect(box, vec(img->color));
    } else if (auto* txt = dynamic_cast<ui::Text*>(c.get())) {
      if (txt->text().empty()) continue;
      if (const text::Font* font = state().fonts.get(txt->bold)) {
        if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.width) || !std::isfinite(box.height))
          continue;
        const text::TextStyle style = styleOf(ui::scaledFontSize(g, txt->fontSize), txt->alignment);
        const text::TextLayout& layout = state().texts.layoutFor(*txt, *font, txt->text(), style, box.width, box.height);
        painter.drawTextLayout(*font, layout, style.pixelSize, {box.x, box.y}, vec(txt->color));
      }
    } else if (auto* rich = dynamic_cast<ui::RichText*>(c.get())) {
      drawRichText(*rich, box, painter);
    }
  }
  const bool mask = g.getComponent<ui::RectMask>() != nullptr;
  RectF inner;
  if (mask) {
    painter.pushClip(box);
    inner = clip ? RectF::intersect(*clip, box) : box;
  }
  for (auto& child : g.children()) drawObject(*child, painter, screenHeight, mask ? &inner : clip);
  if (mask) painter.popClip();
}

}  // namespace

namespace {
// Canvases that are not inside another canvas, wherever they sit (under an image target, say),
// in scene order. A disabled canvas draws nothing of its own tree.
void collectCanvases(GameObject& g, std::vector<GameObject*>& out) {
  if (!g.activeSelf()) return;
  if (auto* c = g.getComponent<ui::Canvas>()) {
    if (c->enabled()) out.push_back(&g);
    return;
  }
  for (auto& child : g.children()) collectCanvases(*child, out);
}
}  // namespace

void drawCanvases(Device& device) {
  if (!Engine::exists()) return;
  if (!state().painter) state().painter = std::make_unique<UiPainter>(device);
  std::vector<GameObject*> canvases;
  for (auto& root : Engine::current().scene().roots()) collectCanvases(*root, canvases);
  std::stable_sort(canvases.begin(), canvases.end(), [](GameObject* a, GameObject* b) {
    return a->getComponent<ui::Canvas>()->sortingOrder < b->getComponent<ui::Canvas>()->sortingOrder;
  });
  UiPainter& painter = *state().painter;
  painter.begin();
  for (GameObject* c : canvases) drawObject(*c, painter, static_cast<float>(device.targetHeight()), nullptr);
  painter.end();
  state().pictures.prune();
  state().texts.prune();
}

void releaseSceneDrawing() { state() = State{}; }

namespace {
// What installing puts into the engine: the drawing of cameras and canvases.
class SceneDrawingService final : public Service {};
}  // namespace

void installSceneDrawing(Engine& engine, Device& device) {
  state() = State{};
  Device* d = &device;
  auto& service = engine.install(std::make_unique<SceneDrawingService>());
  service.keep(engine.addRenderHook([d] {
    if (Device::current() != d) return;
    auto screen = d->screen();
    if (screen.width != ::platform::Screen::width() || screen.height != ::platform::Screen::height())
      d->setScreenSize(::platform::Screen::width(), ::platform::Screen::height());
    auto cameras = Camera::allCameras();
    if (cameras.empty()) {
      // Nothing clears the screen otherwise: start each frame from black.
      CameraData clearOnly;
      clearOnly.cullingMask = 0;
      d->renderer().render(clearOnly, {});
    }
    for (Camera* c : cameras) c->render();
    drawCanvases(*d);
  }));
}

}  // namespace platform::render
