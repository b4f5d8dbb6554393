#include "scan/register.h"

namespace QIRO {
void registerTypes() {
  registerContentTypes();
  registerTrackingTypes();
}
}  // namespace QIRO
