// The writer the kill tests kill: one kind of write (write_kinds.h) over and over until a signal
// ends it.
//
//   qiro-crash-writer KIND DIR     prints "ready", then "done G" after each write G = 1, 2, ...
#include <cstdio>
#include <exception>
#include <string>

#include "platform/runtime/log.h"
#include "tests/reliability/write_kinds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qiro-crash-writer KIND DIR\n");
    return 2;
  }
  platform::log::setStderr(false);
  try {
    reliability::writeForever(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::printf("FAIL %s\n", e.what());
    return 1;
  }
}
