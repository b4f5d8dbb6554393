/*
 * Passes changes of the recognition switch and of the component's life to the controller, which
 * calls searching() back to decide whether frames are searched. Results and statuses come the
 * other way and are raised as events.
 */
#include "platform/ar/cloud_recognition.h"

#include "platform/ar/controller.h"
#include "platform/runtime/trace.h"
#include "platform/runtime/trace_kinds.h"

namespace platform::ar {

void CloudRecognition::describe(TypeBuilder<CloudRecognition>& t) {
  t.field("recognitionEnabled", &CloudRecognition::recognitionEnabled_);
}

// The field changes before the controller is called, because updateRecognition() reads it through
// searching().
void CloudRecognition::setRecognitionEnabled(bool on) {
  if (on == recognitionEnabled_) return;
  recognitionEnabled_ = on;
  trace::emit(trace::kind::recognition, on ? "on" : "off");
  controller().updateRecognition(this);
}

bool CloudRecognition::searching() const { return recognitionEnabled_ && isActiveAndEnabled() && alive(); }

void CloudRecognition::deliver(const CloudSearchResult& result) { onNewSearchResult.invoke(result); }

void CloudRecognition::deliverStatus(const RecognitionStatus& status) {
  switch (status.kind) {
    case RecognitionStatus::Kind::initialised: onInitialized.invoke(); break;
    case RecognitionStatus::Kind::initError: onInitError.invoke(status.error); break;
    case RecognitionStatus::Kind::updateError: onUpdateError.invoke(status.error); break;
  }
}

void CloudRecognition::onEnable() { controller().updateRecognition(this); }

void CloudRecognition::onDisable() { controller().updateRecognition(this); }

// Null makes the controller let go of this component and stop searching without asking searching()
// of an object being destroyed.
void CloudRecognition::onDestroy() { controller().updateRecognition(nullptr); }

}  // namespace platform::ar
