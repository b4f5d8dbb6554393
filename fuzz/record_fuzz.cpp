// The metadata record of a recognised target: parsed, then every rule read on every key.
#include "scan/Metadata.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto record = QIRO::Metadata::parse(text);
  if (!record) return 0;
  // The names are fixed, so a value in the input gets past the key lookup only under one of them.
  for (const char* key : {"k", "scale", "type", "url", "color", "loop", "mode", "x", "y", "z", "link", "version"}) {
    // Each read has its own try, so a MetadataError from one rule does not skip the others. An
    // exception of another type leaves the function and stops the fuzzer.
    try { (void)record->real(key); } catch (const QIRO::MetadataError&) {}
    try { (void)record->integer(key); } catch (const QIRO::MetadataError&) {}
    try { (void)record->wrapCode(key); } catch (const QIRO::MetadataError&) {}
    try { (void)record->text(key); } catch (const QIRO::MetadataError&) {}
    try { (void)record->link(key); } catch (const QIRO::MetadataError&) {}
  }
  try { (void)QIRO::hexToColor(text); } catch (const QIRO::MetadataError&) {}
  return 0;
}
