// Content bundles turned into scene-object templates, and copies of them in a live scene.
#include "platform/bundles/bundle_loader.h"
#include "platform/bundles/bundle_writer.h"
#include "platform/bundles/loaded_bundle.h"
#include "platform/media/animator.h"
#include "platform/media/audio_source.h"
#include "platform/media/video_player.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/scene.h"
#include "test_support.h"
#include "tools/qiro-bundle/samples.h"

#include <glm/gtc/quaternion.hpp>

using namespace platform;
using bundles::BundleObject;
using bundles_test::LogCapture;

namespace {

// A component of the app's own, as a bundle names it in its extras.
class Spinner : public Component {
  QIRO_COMPONENT(Spinner)
 public:
  static void describe(TypeBuilder<Spinner>& t) {
    t.field("speed", &Spinner::speed);
    t.field("label", &Spinner::label);
    t.field("target", &Spinner::target);
  }
  float speed = 1;
  std::string label = "none";
  Ref<GameObject> target;
};

struct Fixture : ::testing::Test {
  Engine engine{Engine::Options{.fixedStep = 0.125}};
  LogCapture log;
  void SetUp() override {
    registerRenderTypes();
    registerMediaTypes();
    Registry::global().add<Spinner>();
  }
  static std::shared_ptr<bundles::LoadedBundle> make(const bundles::BundleData& d) {
    // Through the file format, as the app receives it.
    auto w = bundles::write(d);
    EXPECT_TRUE(w.error.empty()) << w.error;
    auto r = bundles::load(*w, "test.glb");
    EXPECT_TRUE(r) << r.error;
    return bundles::LoadedBundle::create(*r.value, "test.glb");
  }
  Scene& live() {
    static int n = 0;
    std::string name = "L" + std::to_string(++n);
    engine.scenes().registerBuilder(name, [](Scene& s) { s.createObject("Holder"); });
    engine.scenes().loadSceneAsync(name);
    engine.frame();
    return engine.scene();
  }
};

std::vector<std::string> kinds(const std::vector<BundleObject>& objects) {
  std::vector<std::string> out;
  for (auto& o : objects) out.push_back(std::string(bundles::kindName(o.kind)) + " " + o.name);
  return out;
}

TEST_F(Fixture, TheAnimatedSampleBecomesATemplateWithEveryComponent) {
  auto bundle = make(bundle_tool::animatedModel());
  auto objects = bundle->loadAllObjects();
  EXPECT_EQ(kinds(objects), (std::vector<std::string>{"template AnimatedModel", "controller AnimatedModel",
                                                      "material CubeMaterial", "sound tone"}));
  GameObject& root = *objects[0].gameObject;
  EXPECT_TRUE(root.scene()->detached()) << "templates live outside the active scene";

  auto* animator = root.getComponent<Animator>();
  ASSERT_NE(animator, nullptr);
  auto& controller = *animator->runtimeAnimatorController;
  EXPECT_EQ(objects[1].animatorController.get(), &controller);
  ASSERT_EQ(controller.animationClips.size(), 1u);
  const AnimationClip& spin = *controller.animationClips[0];
  EXPECT_EQ(spin.name, "Spin");
  EXPECT_EQ(spin.wrapMode, AnimationWrapMode::loop);
  EXPECT_EQ(spin.defaultWrapMode, AnimationWrapMode::loop);
  EXPECT_FLOAT_EQ(spin.length, 1.0f);
  ASSERT_EQ(spin.curves.size(), 1u);
  EXPECT_EQ(spin.curves[0].path, "Cube");
  EXPECT_EQ(controller.defaultState, "Spin");
  EXPECT_EQ(controller.triggers.at("tap"), "Spin");

  Transform* cube = root.transform().find("Cube");
  ASSERT_NE(cube, nullptr);
  auto* renderer = cube->gameObject().getComponent<MeshRenderer>();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->material.shader(), "lit");
  EXPECT_NEAR(renderer->material.color().g, 0.55f, 1e-6f);
  EXPECT_EQ(renderer->mesh->positions().size(), 24u);
  auto* sound = cube->gameObject().getComponent<AudioSource>();
  ASSERT_NE(sound, nullptr);
  ASSERT_NE(sound->clip, nullptr);
  EXPECT_NEAR(sound->clip->seconds(), 0.25, 1e-3);
  EXPECT_EQ(sound->clip, objects[3].audioClip);

  Transform* collider = root.transform().find("Cube/mainCollider");
  ASSERT_NE(collider, nullptr);
  EXPECT_NE(collider->gameObject().getComponent<BoxCollider>(), nullptr);
  Transform* sparkles = root.transform().find("Sparkles");
  ASSERT_NE(sparkles, nullptr);
  auto* particles = sparkles->gameObject().getComponent<ParticleSystem>();
  ASSERT_NE(particles, nullptr);
  EXPECT_FLOAT_EQ(particles->startSize, 0.05f);
  EXPECT_FLOAT_EQ(particles->emissionRate, 20.0f);
  EXPECT_EQ(particles->maxParticles, 200);
  EXPECT_FLOAT_EQ(sparkles->localPosition().y, 0.75f);

  // This test binary does not know the touch-rotation component: it is left out with one line.
  EXPECT_EQ(log.count(log::Level::warning), 1u);
  EXPECT_NE(log.lines.at(0).second.find("'RotatableContentController' is not known"), std::string::npos)
      << log.lines.at(0).second;
}

TEST_F(Fixture, ObjectsComeInTheBundlesOrderKindByKind) {
  auto d = bundle_tool::threeTemplates();
  auto textures = bundle_tool::texturesOnly();
  d.textures = textures.textures;
  d.sounds.push_back({"click", "audio/wav", bundle_tool::wavTone(1000, 0.05)});
  d.sounds.push_back({"music", "audio/ogg", {'O', 'g', 'g', 'S', 0, 2, 0, 0}});
  auto objects = make(d)->loadAllObjects();
  EXPECT_EQ(kinds(objects),
            (std::vector<std::string>{"template RedCube", "template GreenPyramid", "template BlueQuad",
                                      "texture Checker", "texture Gradient", "material RedCubeMaterial",
                                      "material GreenPyramidMaterial", "material BlueQuadMaterial", "sound click",
                                      "sound music"}));
  ASSERT_NE(objects[3].texture, nullptr);
  EXPECT_EQ(objects[3].texture->width(), 4);
  EXPECT_NE(objects[8].audioClip, nullptr);
  EXPECT_EQ(objects[9].audioClip, nullptr) << "a sound this build cannot decode is kept as none";
  EXPECT_EQ(log.count(log::Level::warning), 1u);
}

TEST_F(Fixture, TexturesOnlyGivesNoTemplatesAndTexturedMaterials) {
  auto objects = make(bundle_tool::texturesOnly())->loadAllObjects();
  EXPECT_EQ(kinds(objects), (std::vector<std::string>{"texture Checker", "texture Gradient", "material CheckerMaterial"}));
  ASSERT_NE(objects[2].material, nullptr);
  EXPECT_EQ(objects[2].material->mainTexture(), objects[0].texture);
  EXPECT_EQ(objects[2].material->shader(), "unlit");
}

TEST_F(Fixture, CopiesOutliveTheUnloadedBundleAndKeepSoundsAndAnimation) {
  Scene& scene = live();
  GameObject& holder = *scene.find("Holder");
  auto bundle = make(bundle_tool::animatedModel());
  Ref<GameObject> original = bundle->loadAllObjects()[0].gameObject;
  GameObject& copy = instantiate(*original, &holder.transform());
  bundle->unload();
  EXPECT_FALSE(original) << "the template went with the bundle";
  EXPECT_TRUE(bundle->loadAllObjects().empty());

  engine.frame();  // the copy starts: its animator plays the default state
  double start = engine.time();
  Transform* cube = copy.transform().find("Cube");
  ASSERT_NE(cube, nullptr);
  auto* sound = cube->gameObject().getComponent<AudioSource>();
  ASSERT_NE(sound, nullptr);
  EXPECT_NE(sound->clip, nullptr) << "copying keeps the clip";
  EXPECT_NE(cube->gameObject().getComponent<MeshRenderer>()->mesh, nullptr);
  while (engine.time() < start + 0.25 - 1e-9) engine.frame();
  glm::vec3 forward = cube->localRotation() * glm::vec3(0, 0, 1);
  EXPECT_NEAR(forward.x, 1, 1e-4f) << "a quarter of a second spins the cube a quarter turn";
  while (engine.time() < start + 1.25 - 1e-9) engine.frame();
  forward = cube->localRotation() * glm::vec3(0, 0, 1);
  EXPECT_NEAR(forward.x, 1, 1e-4f) << "the loop starts over";
}

TEST_F(Fixture, NamedComponentsTakeTheirFieldsAndBadOnesAreLeftOut) {
  auto d = bundle_tool::threeTemplates();
  auto& root = d.templates[0].nodes[0];
  root.extras.components.push_back({"Spinner", R"({"speed": 2.5, "target": "RedCubeMesh", "bogus": 1, "label": 5})"});
  root.extras.components.push_back({"NoSuchThing", "{}"});
  d.templates[0].nodes[1].extras.active = false;
  auto bundle = make(d);
  auto objects = bundle->loadAllObjects();
  GameObject& red = *objects[0].gameObject;
  auto* spinner = red.getComponent<Spinner>();
  ASSERT_NE(spinner, nullptr);
  EXPECT_FLOAT_EQ(spinner->speed, 2.5f);
  EXPECT_EQ(spinner->label, "none") << "a value of the wrong kind keeps the default";
  ASSERT_TRUE(spinner->target);
  EXPECT_EQ(spinner->target->name(), "RedCubeMesh") << "paths resolve inside the template";
  EXPECT_FALSE(red.transform().find("RedCubeMesh")->gameObject().activeSelf());
  EXPECT_EQ(red.getComponent("NoSuchThing"), nullptr);
  std::string all;
  for (auto& [level, text] : log.lines) all += text + "\n";
  EXPECT_EQ(log.count(log::Level::warning), 3u) << all;
  EXPECT_NE(all.find("has no field 'bogus'"), std::string::npos) << all;
  EXPECT_NE(all.find("Spinner.label"), std::string::npos) << all;
  EXPECT_NE(all.find("'NoSuchThing' is not known"), std::string::npos) << all;
}

}  // namespace
