// A downloaded content bundle as the scan screen shows it: read by the loader, built into
// templates (pictures and sounds decoded, meshes, materials, animation clips, components of the
// app by name), copied into a live headless scene, run for a few frames (start, update, the
// animators, particles and sounds), then removed and unloaded.
//
// Components a bundle names may start transfers or videos: the harness lets a connection reach
// nothing but loopback, so no input can make it talk to another machine.
#include "apps/qiro/app.h"
#include "content/spawn.h"
#include "platform/bundles/bundle_loader.h"
#include "platform/bundles/loaded_bundle.h"
#include "platform/files/files.h"
#include "platform/prefs/prefs.h"
#include "platform/runtime/engine.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/scene.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

bool loopbackOnly(const sockaddr* addr, socklen_t len) {
  if (!addr) return true;  // a connected socket's own peer
  if (addr->sa_family == AF_UNIX) return true;
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(addr);
    return IN6_IS_ADDR_LOOPBACK(&in->sin6_addr);
  }
  return false;
}

std::string& scratchFolder() {
  static std::string folder;
  return folder;
}

struct World {
  std::string folder;
  platform::Engine engine{platform::Engine::Options{.fixedStep = 1.0 / 30}};
  platform::GameObject* holder = nullptr;

  World() {
    platform::log::setStderr(false);
    qiro::registerAppTypes();
    char pattern[] = "/tmp/qiro-fuzz-bundle-XXXXXX";
    if (::mkdtemp(pattern)) folder = pattern;
    // The run ends with exit() (time or run limit reached): the scratch folder goes with it.
    scratchFolder() = folder;
    std::atexit([] {
      std::error_code ec;
      if (!scratchFolder().empty()) std::filesystem::remove_all(scratchFolder(), ec);
    });
    platform::files::configure({folder + "/data", folder + "/cache", folder + "/assets"});
    platform::prefs::open(folder + "/data/prefs.json");
    engine.scenes().registerBuilder("Fuzz", [](platform::Scene& s) { s.createObject("Holder"); });
    engine.scenes().loadSceneAsync("Fuzz");
    engine.frame();
    holder = engine.scene().find("Holder");
    if (!holder) std::abort();
  }
};

World& world() {
  static World* w = new World();  // outlives every input; the process ends with it
  return *w;
}

}  // namespace

// Every connection of the process goes through here (the executable's own symbol comes first).
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (!loopbackOnly(addr, len) || !real) {
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, addr, len);
}

extern "C" ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* addr, socklen_t len) {
  using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static SendTo real = reinterpret_cast<SendTo>(dlsym(RTLD_NEXT, "sendto"));
  if (!loopbackOnly(addr, len) || !real) {
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, data, size, flags, addr, len);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  auto loaded = platform::bundles::loadQuiet(std::span<const std::uint8_t>(data, size));
  if (!loaded) return 0;
  auto bundle = platform::bundles::LoadedBundle::create(*loaded.value, "fuzz.glb");
  if (!bundle) return 0;
  std::vector<platform::Ref<platform::GameObject>> copies;
  for (const platform::bundles::BundleObject& o : bundle->loadAllObjects()) {
    if (o.kind != platform::bundles::BundleObject::Kind::gameObject || !o.gameObject) continue;
    copies.emplace_back(content::spawnUnder(*o.gameObject, w.holder->transform()));
  }
  bundle->unload();
  for (int i = 0; i < 3; ++i) w.engine.frame();
  for (auto& copy : copies) platform::destroy(copy);
  w.engine.frame();
  return 0;
}
