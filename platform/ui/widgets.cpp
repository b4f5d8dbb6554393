/*
 * Lists the widgets' fields under their layout names and carries out the changes that have side
 * effects: tracing new text, running click handlers, and switching a toggle together with its
 * graphic. A click or a changed toggle runs the calls from layout data first and the listeners
 * added in code second, checking in between that the widget still exists.
 */
#include "platform/ui/widgets.h"
#include "platform/ui/canvas_scaler.h"

#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rect_mask.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/scroll_rect.h"

namespace platform::ui {

void Canvas::describe(TypeBuilder<Canvas>& t) { t.field("sortingOrder", &Canvas::sortingOrder); }

void Image::describe(TypeBuilder<Image>& t) {
  t.field("color", &Image::color);
  t.field("raycastTarget", &Image::raycastTarget);
  t.field("sprite", &Image::sprite);
}

void Text::describe(TypeBuilder<Text>& t) {
  t.field("text", &Text::text_);
  t.field("color", &Text::color);
  t.field("raycastTarget", &Text::raycastTarget);
  t.field("fontSize", &Text::fontSize);
  t.field("alignment", &Text::alignment);
  t.field("bold", &Text::bold);
}

void Text::setText(const std::string& text) {
  // Setting the same string again ends here, so it adds no second trace line.
  if (text == text_) return;
  text_ = text;
  Scene* s = gameObject().scene();
  if (s && s->live()) trace::emit(trace::kind::text, gameObject().path() + " " + trace::quote(text_));
}

void Button::describe(TypeBuilder<Button>& t) {
  t.field("interactable", &Button::interactable);
  t.field("onClick", &Button::onClickCalls);
}

void Button::click() {
  if (!interactable || !isActiveAndEnabled()) return;
  // A call from layout data may destroy this button, so self is tested before the member onClick
  // is touched.
  Ref<Button> self(this);
  invokeAll(onClickCalls);
  if (self) onClick.invoke();
}

void Toggle::describe(TypeBuilder<Toggle>& t) {
  t.field("interactable", &Toggle::interactable);
  t.field("isOn", &Toggle::isOn_);
  t.field("graphic", &Toggle::graphic);
  t.field("onValueChanged", &Toggle::onValueChangedCalls);
}

// Layout data sets isOn_ directly, without setIsOn, so the graphic is brought in line with it
// here.
void Toggle::awake() { showGraphic(); }

void Toggle::click() {
  if (!interactable || !isActiveAndEnabled()) return;
  setIsOn(!isOn_);
}

void Toggle::showGraphic() {
  if (GameObject* g = graphic.lock()) g->setActive(isOn_);
}

void Toggle::setIsOnWithoutNotify(bool on) {
  isOn_ = on;
  showGraphic();
}

void Toggle::setIsOn(bool on) {
  if (on == isOn_) return;
  // The state changes before the handlers run: a handler that reads isOn() sees the new value, and
  // one that sets that value again returns above instead of recursing.
  setIsOnWithoutNotify(on);
  Ref<Toggle> self(this);
  invokeAll(onValueChangedCalls, Json(on));
  if (self) onValueChanged.invoke(on);
}

void registerTypes() {
  auto& r = Registry::global();
  r.add<RectTransform>();
  r.add<Canvas>();
  r.add<CanvasScaler>();
  r.add<Image>();
  r.add<Text>();
  r.add<Button>();
  r.add<Toggle>();
  r.add<RichText>();
  r.add<VerticalLayoutGroup>();
  r.add<ScrollRect>();
  r.add<RectMask>();
}

}  // namespace platform::ui
