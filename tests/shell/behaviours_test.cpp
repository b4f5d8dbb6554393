// Dialogs, the error panel, the self-hiding flash and the spinner, on the virtual clock.
#include "platform/math/euler.h"
#include "platform/media/animator.h"
#include "platform/media/video_player.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "platform/runtime/trace.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/widgets.h"
#include "shell/dialogs.h"
#include "shell/register.h"
#include "shell/ui_behaviours.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Builds small scenes in code and steps them with a fixed time step to check the dialog, the error
// panel, the self-hiding flash and the spinner. make() has to come first, since it registers the
// component types and creates the engine that load() uses. load() registers the builder, requests
// the scene and runs one frame, so the objects exist when it returns. The builders hand pointers
// out through captured locals, which are good only while that scene and engine live.
struct Behaviours : ::testing::Test {
  std::unique_ptr<Engine> engine;
  void make(double step) {
    ui::registerTypes();
    registerMediaTypes();
    shell::registerTypes();
    engine = std::make_unique<Engine>(Engine::Options{.fixedStep = step});
  }
  Scene& load(std::function<void(Scene&)> build) {
    engine->scenes().registerBuilder("B", std::move(build));
    engine->scenes().loadSceneAsync("B");
    engine->frame();
    return engine->scene();
  }
};

}  // namespace

TEST_F(Behaviours, DialogTextsSizeAndOk) {
  make(1 / 60.0);
  DialogBoxController* dialog = nullptr;
  GameObject* root = nullptr;
  load([&](Scene& s) {
    root = &s.createObject("Dialog");
    root->addComponent<ui::RectTransform>();
    auto& box = root->createChild("Box");
    auto* rt = box.addComponent<ui::RectTransform>();
    // With these anchors the box already spans half its parent's width, and a size delta would be
    // added to that. The width of exactly 300 expected below shows that setDialogBoxSize() allows
    // for the stretch.
    rt->anchorMin = {0.25f, 0.5f};
    rt->anchorMax = {0.75f, 0.5f};  // stretched horizontally
    auto& title = box.createChild("Title");
    title.addComponent<ui::Text>()->setText("Old title");
    auto& content = box.createChild("Content");
    content.addComponent<ui::Text>();
    dialog = root->addComponent<DialogBoxController>();
    dialog->txtTitle = &title;
    dialog->txtContent = &content;
    dialog->dialogBox = &box;
  });
  // An empty title has to replace "Old title", not count as "leave unchanged"; the check after
  // reactivation relies on it.
  dialog->setTitle("");
  dialog->setContent("Line one\nline two");
  dialog->setDialogBoxSize(300, 120);
  ui::Rect r = ui::RectTransform::rectOf(*engine->scene().find("Dialog/Box"));
  EXPECT_FLOAT_EQ(r.width, 300);
  EXPECT_FLOAT_EQ(r.height, 120);
  dialog->onButtonOKClick();
  EXPECT_FALSE(root->activeSelf()) << "the object with the component hides, with the box inside";
  root->setActive(true);
  EXPECT_EQ(engine->scene().find("Dialog/Box/Title")->getComponent<ui::Text>()->text(), "");
  EXPECT_EQ(engine->scene().find("Dialog/Box/Content")->getComponent<ui::Text>()->text(), "Line one\nline two")
      << "shown again with the texts of the first time";
}

TEST_F(Behaviours, TheErrorPanelsCloseButtonEndsTheApp) {
  make(1 / 60.0);
  DefaultErrorController* panel = nullptr;
  load([&](Scene& s) {
    auto& g = s.createObject("Error");
    auto* text = g.addComponent<ui::Text>();
    panel = g.addComponent<DefaultErrorController>();
    panel->errorDescription = text;
  });
  panel->SetErrorDialog("No connection");
  EXPECT_EQ(engine->scene().find("Error")->getComponent<ui::Text>()->text(), "No connection");
  panel->CloseButton();
  // No frame runs in between, so the quit request is made within the button call itself.
  EXPECT_TRUE(engine->quitRequested());
}

TEST_F(Behaviours, TheFlashPlaysOncePerActivationAndHidesItself) {
  make(1 / 60.0);
  GameObject* flash = nullptr;
  load([&](Scene& s) {
    flash = &s.createObject("Flash");
    // Made inactive before the components are added, so that the setActive(true) below is the
    // first activation they see, with the duration already set.
    flash->setActive(false);
    flash->addComponent<Animator>();
    flash->addComponent<AutoInvokeAnimation>()->animationDuration = 0.5f;
  });
  auto* animator = flash->getComponent<Animator>();
  flash->setActive(true);
  // No frame has run yet: the parameter is set during the activation itself.
  EXPECT_EQ(animator->getInteger("animationID"), 1);
  engine->runFor(0.45);
  EXPECT_TRUE(flash->activeSelf());
  // 0.45 + 0.06 = 0.51 s, just past the duration of 0.5 s, so the two checks enclose the moment of
  // hiding.
  engine->runFor(0.06);
  EXPECT_FALSE(flash->activeSelf());
  EXPECT_EQ(animator->getInteger("animationID"), 0);

  // Twice in a row: twice.
  flash->setActive(true);
  EXPECT_EQ(animator->getInteger("animationID"), 1);
  engine->runFor(0.6);
  EXPECT_FALSE(flash->activeSelf());

  // Hidden by someone else during the wait: the parameter stays 1.
  flash->setActive(true);
  engine->runFor(0.2);
  flash->setActive(false);
  engine->runFor(1.0);
  // A wait still running would have reset the parameter 0.5 s after activation. It is still 1
  // after 1.2 s, so hiding the object ended the wait.
  EXPECT_EQ(animator->getInteger("animationID"), 1);

  flash->getComponent<AutoInvokeAnimation>()->animationDuration = 0;
  flash->setActive(true);
  engine->frame();
  EXPECT_FALSE(flash->activeSelf()) << "with no duration it hides one frame after it was shown";
}

TEST_F(Behaviours, TheSpinnerTurnsOneHundredDegreesPerSecondAtAnyFrameRate) {
  for (double fps : {30.0, 60.0}) {
    SCOPED_TRACE(fps);
    make(1 / fps);
    Rotate* spin = nullptr;
    load([&](Scene& s) {
      auto& g = s.createObject("Spinner");
      // The x and z angles are not zero, so the checks below can tell a turn about y alone from
      // one that resets the other axes.
      g.transform().setLocalEulerAngles({20, 10, 5});
      spin = g.addComponent<Rotate>();
    });
    engine->frame();  // start
    float before = spin->angle.y;
    engine->frame();
    // One frame turns 100 / 30 = 3.33 degrees at 30 fps and 100 / 60 = 1.67 at 60 fps.
    EXPECT_NEAR(spin->angle.y - before, 100.0 / fps, 1e-3);
    engine->runFor(1.0);
    // The total is 103.33 degrees at 30 fps and 101.67 at 60. The tolerance of 0.2 is smaller than
    // one frame's turn, so a frame too many or too few fails.
    EXPECT_NEAR(spin->angle.y - before, 100.0 / fps + 100.0, 0.2);
    EXPECT_NEAR(spin->angle.x, 20, 1e-3);
    EXPECT_NEAR(spin->angle.z, 5, 1e-3);
    glm::quat want = math::fromEuler(spin->angle);
    // A quaternion and its negative describe the same rotation, so the sign of the dot product is
    // dropped; 1 means the transform matches the angles.
    EXPECT_NEAR(std::abs(glm::dot(want, spin->transform().rotation())), 1.0f, 1e-5f);
    // Ends this engine before make() builds the next one; plain assignment would have both alive
    // for a moment.
    engine.reset();
  }
}
