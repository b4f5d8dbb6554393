// The UI elements: canvas, image, text, button, toggle.
//
//   text->setText("Checking version ...");       // traced as: text PATH "Checking version ..."
//   button->onClick.addListener(*this, [] { ... });  // also layout calls: "onClick": ["X.Retry"]
//   toggle->setIsOn(false);                       // runs onValueChanged when it changed
//
// Panels are shown and hidden through their object's active flag. Drawing is done by the renderer
// from these fields; this file holds the model the app and the automation see.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/event.h"
#include "platform/runtime/registry.h"

#include <memory>
#include <string>

namespace platform {
struct Bitmap;
}

namespace platform::ui {

// A root of UI drawn over the screen; its rectangle is the whole screen.
class Canvas : public Component {
  QIRO_COMPONENT(Canvas)
 public:
  static void describe(TypeBuilder<Canvas>& t);
  int sortingOrder = 0;
};

// Something drawn that can catch touches.
class Graphic : public Component {
 public:
  Color color{1, 1, 1, 1};
  bool raycastTarget = true;
};

class Image : public Graphic {
  QIRO_COMPONENT(Image)
 public:
  static void describe(TypeBuilder<Image>& t);
  std::string sprite;  // a picture in the asset folder, e.g. "images/logo.png"; empty: plain colour
  // A picture made in code (a downloaded texture); wins over sprite while set. The renderer
  // uploads it when it changes; set a new shared pointer to change it.
  std::shared_ptr<const ::platform::Bitmap> picture;
};

enum class TextAnchor { upperLeft, upperCenter, upperRight, middleLeft, middleCenter, middleRight,
                        lowerLeft, lowerCenter, lowerRight };

class Text : public Graphic {
  QIRO_COMPONENT(Text)
 public:
  static void describe(TypeBuilder<Text>& t);
  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  int fontSize = 28;
  TextAnchor alignment = TextAnchor::upperLeft;
  bool bold = false;

 private:
  std::string text_;
};

class Selectable : public Component {
 public:
  bool interactable = true;
  virtual void click() = 0;
};

class Button : public Selectable {
  QIRO_COMPONENT(Button)
 public:
  static void describe(TypeBuilder<Button>& t);
  PersistentCalls onClickCalls;  // "onClick" in layout data
  Event<> onClick;
  void click() override;
};

class Toggle : public Selectable {
  QIRO_COMPONENT(Toggle)
 public:
  static void describe(TypeBuilder<Toggle>& t);
  bool isOn() const { return isOn_; }
  void setIsOn(bool on);
  void setIsOnWithoutNotify(bool on);
  Ref<GameObject> graphic;  // shown while on
  PersistentCalls onValueChangedCalls;
  Event<bool> onValueChanged;
  void click() override;
  void awake() override;

 private:
  void showGraphic();
  bool isOn_ = true;
};

void registerTypes();

}  // namespace platform::ui
