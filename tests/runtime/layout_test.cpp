/*
 * Checks how a JSON scene layout becomes objects, components and references, and how mistakes in
 * it are reported. Each test creates an Engine and registers the component types it uses before it
 * loads, as layouts name types by text. Malformed layouts end the load with a LayoutError, while a
 * required reference left unset is only logged and the scene still loads. The tests that expect
 * errors turn stderr logging off and back on around them, because that setting is global.
 */
#include "platform/runtime/engine.h"
#include "platform/runtime/layout_loader.h"
#include "platform/runtime/log.h"
#include "test_components.h"

#include <gtest/gtest.h>

using namespace platform;
using testing_support::Recorder;

namespace {

// Loads the text into a scene of its own and returns the LayoutError's message, or an empty string
// if the load succeeds. Text that doesn't parse returns a message of its own, so a typo in a
// test's JSON fails the comparison instead of dereferencing an empty document.
std::string loadError(const std::string& text) {
  Engine engine;
  testing_support::registerTestTypes();
  Scene scene("T");
  auto doc = Json::parse(text);
  if (!doc) return "bad json in test";
  LayoutOptions o;
  o.fileName = "scenes/T.json";
  // Gives the loader somewhere to look up template names, which the case with template 'Nope'
  // depends on.
  o.templates = &engine.scenes();
  try {
    loadSceneLayout(*doc, scene, o);
  } catch (const LayoutError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Layout, BuildsObjectsFieldsReferencesAndCalls) {
  Engine engine;
  testing_support::registerTestTypes();
  Scene scene("T");
  // The two calls name the same action in two ways: with the object's path before the colon, and
  // without one, which means the object that holds the component. Both must resolve to Ctl's
  // Recorder.
  auto doc = Json::parse(R"({"objects": [
    {"name": "Canvas", "children": [
      {"name": "Panel", "active": false, "transform": {"position": [1, 2, 3], "rotation": [90, 0, 0]}}
    ]},
    {"name": "Ctl", "components": [
      {"type": "Recorder", "label": "ctl", "count": 4, "speed": 2, "other": "Canvas/Panel",
       "calls": ["Ctl:Recorder.Poke", "Recorder.Poke"]}
    ]}
  ]})");
  ASSERT_TRUE(doc);
  LayoutOptions o;
  o.fileName = "T.json";
  loadSceneLayout(*doc, scene, o);
  // The panel is inactive, so this also shows that a lookup by path finds inactive objects.
  GameObject* panel = scene.find("Canvas/Panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->activeSelf());
  EXPECT_EQ(panel->transform().localPosition(), glm::vec3(1, 2, 3));
  auto* r = scene.find("Ctl")->getComponent<Recorder>();
  EXPECT_EQ(r->count, 4);
  EXPECT_FLOAT_EQ(r->speed, 2.0f);
  EXPECT_EQ(r->other.raw(), panel);
  ASSERT_EQ(r->calls.size(), 2u);
  EXPECT_EQ(r->calls[0].target.raw(), r);
  EXPECT_EQ(r->calls[1].target.raw(), r);
}

TEST(Layout, OverridesApplyToTypeOrPath) {
  Engine engine;
  testing_support::registerTestTypes();
  Scene scene("T");
  auto doc = Json::parse(R"({"objects": [
    {"name": "A", "components": [{"type": "Recorder", "count": 1}]},
    {"name": "B", "components": [{"type": "Recorder", "count": 1}]}]})");
  // The first override names only a type and reaches the Recorders of both A and B, turning count
  // 1 into 5. The second has a path before the colon and reaches only B.
  std::vector<FieldOverride> overrides = {*FieldOverride::parse("Recorder.count=5"),
                                          *FieldOverride::parse("B:Recorder.label=bee")};
  LayoutOptions o;
  o.overrides = &overrides;
  loadSceneLayout(*doc, scene, o);
  EXPECT_EQ(scene.find("A")->getComponent<Recorder>()->count, 5);
  EXPECT_EQ(scene.find("B")->getComponent<Recorder>()->count, 5);
  // The layout sets no label, so A keeps the value a Recorder has without one.
  EXPECT_EQ(scene.find("A")->getComponent<Recorder>()->label, "r");
  EXPECT_EQ(scene.find("B")->getComponent<Recorder>()->label, "bee");
  // An override needs both a dot between type and field and an equals sign; with either missing,
  // parse returns nothing.
  EXPECT_FALSE(FieldOverride::parse("nodot=3"));
  EXPECT_FALSE(FieldOverride::parse("Recorder.count"));
}

TEST(Layout, ErrorsNameTheFileAndTheJsonPath) {
  log::setStderr(false);
  // Expected texts are compared whole: file name, JSON path with indexes from 0, then the reason.
  // For a bad call the path stops at the list, and the message quotes the entry instead.
  struct Case { const char* text; const char* expected; } cases[] = {
      {R"({"objects": [{"name": "A", "components": [{"type": "Nope"}]}]})",
       "scenes/T.json: /objects/0/components/0/type: unknown component type 'Nope'"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Recorder", "colour": 1}]}]})",
       "scenes/T.json: /objects/0/components/0/colour: unknown field 'colour' of Recorder"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Recorder", "other": "Missing/Path"}]}]})",
       "scenes/T.json: /objects/0/components/0/other: path 'Missing/Path' does not resolve"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Recorder", "count": "three"}]}]})",
       "scenes/T.json: /objects/0/components/0/count: expected an integer, got string"},
      {R"({"objects": [{"name": "A", "children": [{"name": 3}]}]})",
       "scenes/T.json: /objects/0/children/0/name: expected a text, got integer"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Recorder", "calls": ["A:Recorder.Nope"]}]}]})",
       "scenes/T.json: /objects/0/components/0/calls: call 'A:Recorder.Nope': Recorder has no action 'Nope'"},
      {R"({"objects": [{"name": "A", "components": [{"type": "Recorder", "other": {"template": "Nope"}}]}]})",
       "scenes/T.json: /objects/0/components/0/other: template 'Nope' does not exist"},
      {R"({"objects": {}})", "scenes/T.json: /objects: a scene needs an \"objects\" list"},
  };
  for (auto& c : cases) EXPECT_EQ(loadError(c.text), c.expected) << c.text;
  log::setStderr(true);
}

namespace {

// A component that cannot work without its panel.
class NeedsPanel : public Component {
  QIRO_COMPONENT(NeedsPanel)
 public:
  // Registered through required(), so leaving it unset logs an error at load; optional goes
  // through field() and may stay empty without one.
  Ref<GameObject> panel;
  Ref<GameObject> optional;
  static void describe(TypeBuilder<NeedsPanel>& t) {
    t.required("panel", &NeedsPanel::panel);
    t.field("optional", &NeedsPanel::optional);
  }
};

}  // namespace

TEST(Layout, UnsetRequiredReferencesAreReportedWhenTheSceneLoads) {
  Engine engine;
  Registry::global().add<NeedsPanel>();
  std::vector<std::string> errors;
  log::setStderr(false);
  // The sink holds a reference to the local errors list, so it has to be removed before the test
  // returns. Only error-level lines are kept, so other log output can't upset the counts.
  log::setSink([&](log::Level l, std::string_view t) {
    if (l == log::Level::error) errors.emplace_back(t);
  });
  struct Case {
    const char* name;
    const char* layout;
    std::size_t errors;
  };
  // In the second case optional is set and panel is not, which still gives one error. The third
  // has two objects without a panel and gives two, one for each component.
  const Case cases[] = {
      {"set", R"({"objects": [{"name": "P"}, {"name": "A", "components": [{"type": "NeedsPanel", "panel": "P"}]}]})", 0},
      {"left out", R"({"objects": [{"name": "A", "components": [{"type": "NeedsPanel", "optional": "A"}]}]})", 1},
      {"two objects", R"({"objects": [{"name": "A", "components": [{"type": "NeedsPanel"}]},
                                       {"name": "B", "components": [{"type": "NeedsPanel"}]}]})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is shared by the cases, so errors from the one before must not count here.
    errors.clear();
    Scene scene("T");
    LayoutOptions o;
    o.fileName = "scenes/T.json";
    loadSceneLayout(*Json::parse(c.layout), scene, o);
    ASSERT_EQ(errors.size(), c.errors);
    if (c.errors) {
      EXPECT_EQ(errors[0], "scenes/T.json: 'A' NeedsPanel.panel is required and not set");
    }
    EXPECT_NE(scene.find("A"), nullptr) << "the scene still loads";
  }
  log::setSink(nullptr);
  log::setStderr(true);
}

TEST(Layout, RequireComponentNamesTheObjectAndTheType) {
  Engine engine;
  testing_support::registerTestTypes();
  Scene scene("T");
  GameObject& g = scene.createObject("Canvas").createChild("Panel");
  // Two checks in one: the inner catch compares the text, which holds the object's full path, and
  // the rethrow lets EXPECT_THROW see the exception type.
  EXPECT_THROW(
      {
        try {
          g.requireComponent<Recorder>();
        } catch (const MissingObject& e) {
          EXPECT_STREQ(e.what(), "'Canvas/Panel' has no Recorder");
          throw;
        }
      },
      MissingObject);
  auto* r = g.addComponent<Recorder>();
  EXPECT_EQ(&g.requireComponent<Recorder>(), r);
}
