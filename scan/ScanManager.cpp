/*
 * Publishes the component through Instance in awake(), replacing any earlier one.
 */
#include "scan/ScanManager.h"

namespace QIRO {

platform::Ref<ScanManager> ScanManager::Instance;

void ScanManager::describe(platform::TypeBuilder<ScanManager>&) {}

void ScanManager::awake() { Instance = this; }

}  // namespace QIRO
