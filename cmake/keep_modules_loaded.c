// Linked into every executable of a sanitizer build, nowhere else. LeakSanitizer checks when the
// process ends; by then the EGL loader has unloaded the GL driver (at eglTerminate), and what the
// driver still held, reachable only from the driver's own globals, looks leaked and shows as
// "<unknown module>" frames that no suppression can name. Keeping every module loaded until exit
// keeps that memory reachable, so leak detection stays on for our own code. Unloading early saves
// nothing a test needs.
#include <stddef.h>

int dlclose(void* handle) {
  (void)handle;
  return 0;
}
