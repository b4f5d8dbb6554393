/*
 * Reads a clip field only from null, which clears it, and writes a held clip as its name and
 * length, so what save gives for one cannot be loaded back.
 */
#include "platform/media/audio_clip_field.h"


namespace platform {

void FieldTraits<std::shared_ptr<AudioClip>>::load(const Json& j, std::shared_ptr<AudioClip>& out, LoadContext&) {
  if (!j.isNull()) throw FieldError("audio clips come from content bundles; only null is accepted here");
  out.reset();
}

Json FieldTraits<std::shared_ptr<AudioClip>>::save(const std::shared_ptr<AudioClip>& clip) {
  if (!clip) return Json();
  Json o = Json::object();
  o.set("name", clip->name);
  o.set("seconds", Json(clip->seconds()));
  return o;
}

}  // namespace platform
