#include "apps/qiro/app.h"

#include "platform/files/files.h"
#include "platform/input/input.h"
#include "platform/input/screen.h"
#include "platform/net/http.h"
#include "platform/net/reachability.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/log.h"
#include "platform/runtime/settings.h"
#include "platform/system/system.h"
#include "platform/ui/event_system.h"
#include "platform/ui/widgets.h"
#include "shell/QIROUtility.h"
#include "shell/register.h"

#ifndef QIRO_SOURCE_DIR
#define QIRO_SOURCE_DIR "."
#endif

namespace qiro {

std::string sourceDir() { return QIRO_SOURCE_DIR; }

void registerAppTypes() {
  platform::ui::registerTypes();
  shell::registerTypes();
}

App::App(AppOptions options) : options_(std::move(options)) {
  if (options_.cacheDir.empty()) options_.cacheDir = options_.dataDir + "/cache";
  if (options_.assetsDir.empty()) options_.assetsDir = sourceDir() + "/assets";
  if (options_.scenesDir.empty()) options_.scenesDir = sourceDir() + "/scenes";

  registerAppTypes();
  platform::files::configure({options_.dataDir, options_.cacheDir, options_.assetsDir});
  platform::prefs::open(options_.dataDir + "/prefs.json");
  platform::settings::clear();
  platform::settings::load(options_.assetsDir + "/settings.json");
  if (!options_.apiEndpoint.empty()) platform::settings::setOverride("apiEndpoint", options_.apiEndpoint);
  QIROUtility::initialise();
  if (!options_.network.empty()) {
    auto kind = options_.network == "wifi" ? std::optional(platform::net::Reachability::localNetwork)
                                           : platform::net::parseReachability(options_.network);
    if (kind) platform::net::setOverride(*kind);
    else platform::log::error("unknown network kind '" + options_.network + "'");
  } else {
    platform::net::setOverride(std::nullopt);
  }
  platform::Screen::setSize(options_.screenWidth, options_.screenHeight);
  platform::system::setBackend(options_.headless ? platform::system::makeHeadlessBackend()
                                                 : platform::system::makeDesktopBackend());
  platform::system::resetPushTokens();

  platform::Engine::Options eo;
  eo.fixedStep = options_.step;
  eo.realClock = !options_.headless;
  engine_ = std::make_unique<platform::Engine>(eo);
  engine_->scenes().setLayoutDir(options_.scenesDir);
  platform::input::reset();
  engine_->addInputHook([this] {
    if (beforeInput_) beforeInput_();
    platform::input::beginFrame();
  });
  platform::ui::installEventSystem(*engine_);
  bool headless = options_.headless;
  double wait = options_.networkWaitSeconds;
  engine_->addPollHook([headless, wait] {
    auto& client = platform::http::Client::current();
    if (headless && wait > 0 && !client.idle()) client.waitForActivity(wait);
    client.poll();
  });
}

App::~App() { engine_.reset(); }

bool App::start(const std::string& scene) {
  return static_cast<bool>(engine_->scenes().loadSceneAsync(scene));
}

}  // namespace qiro
