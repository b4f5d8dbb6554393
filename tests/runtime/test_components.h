// Small components that record what the engine does to them.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/registry.h"
#include "platform/runtime/time.h"

#include <string>
#include <vector>

namespace testing_support {

// The static sits in an inline function, so all test sources of a program share one vector. It is
// not cleared by itself; a test that compares it must empty it first.
inline std::vector<std::string>& journal() {
  static std::vector<std::string> j;
  return j;
}

// Writes each call as label plus method, such as "a.update", so that several recorders can be told
// apart.
class Recorder : public platform::Component {
  QIRO_COMPONENT(Recorder)
 public:
  std::string label = "r";
  int count = 0;
  float speed = 1.5f;
  platform::Ref<platform::GameObject> other;
  platform::PersistentCalls calls;
  static void describe(platform::TypeBuilder<Recorder>& t) {
    t.field("label", &Recorder::label);
    t.field("count", &Recorder::count);
    t.field("speed", &Recorder::speed);
    t.field("other", &Recorder::other);
    t.field("calls", &Recorder::calls);
    t.action("Poke", &Recorder::poke);
    t.message("Ping", &Recorder::ping);
  }
  void poke() { journal().push_back(label + ".poke"); }
  void ping(const std::any& a) {
    // An empty any gives "r.ping:" with nothing after the colon; a value of another type than
    // std::string makes any_cast throw.
    journal().push_back(label + ".ping:" + (a.has_value() ? std::any_cast<std::string>(a) : ""));
  }
  void awake() override { journal().push_back(label + ".awake"); }
  void onEnable() override { journal().push_back(label + ".onEnable"); }
  void start() override { journal().push_back(label + ".start"); }
  void update() override { journal().push_back(label + ".update"); }
  void lateUpdate() override { journal().push_back(label + ".lateUpdate"); }
  void onDisable() override { journal().push_back(label + ".onDisable"); }
  void onDestroy() override { journal().push_back(label + ".onDestroy"); }
};

inline void registerTestTypes() { platform::Registry::global().add<Recorder>(); }

}  // namespace testing_support
