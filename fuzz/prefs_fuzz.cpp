// The preference file as a previous run (or a damaged disk) left it.
#include "platform/prefs/prefs.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/qiro-fuzz-prefs-" + std::to_string(::getpid()) + ".json";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  platform::prefs::Store store(path);
  (void)store.getInt("Play", 0);
  (void)store.hasKey("NeedsTutorial");
  return 0;
}
