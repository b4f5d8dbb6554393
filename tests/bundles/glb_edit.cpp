/*
 * Takes a GLB file apart into its JSON text and BIN bytes, lets the caller change one of them, and
 * builds a new file with fresh lengths and padding, so that the container stays consistent around
 * the change. set32 and binChunkOffset work on the raw bytes instead, which lets a test make a
 * length or chunk type wrong on purpose.
 */
#include "tests/bundles/glb_edit.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace bundles_test {
namespace {

std::uint32_t get32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24;
}

void put32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(std::uint8_t(v >> s));
}

struct Parts {
  std::string json;
  Bytes bin;
};

Parts split(const Bytes& glb) {
  if (glb.size() < 20) throw std::runtime_error("not a glb");
  Parts p;
  // The JSON chunk's length field follows the 12-byte file header, and its text starts at 20,
  // after the 8-byte chunk header. With no further chunk header behind the text, bin stays empty.
  std::uint32_t jsonLength = get32(glb, 12);
  p.json.assign(glb.begin() + 20, glb.begin() + 20 + jsonLength);
  std::size_t at = 20 + jsonLength;
  if (at + 8 <= glb.size()) {
    std::uint32_t binLength = get32(glb, at);
    p.bin.assign(glb.begin() + std::ptrdiff_t(at + 8), glb.begin() + std::ptrdiff_t(at + 8 + binLength));
  }
  return p;
}

Bytes join(std::string json, Bytes bin) {
  while (json.size() % 4) json.push_back(' ');
  while (bin.size() % 4) bin.push_back(0);
  Bytes out = {'g', 'l', 'T', 'F'};
  put32(out, 2);
  // Counted after padding: 5 bytes of JSON become 8, so without BIN data the total is 12 + 8 + 8 =
  // 28; 3 BIN bytes become 4 and add 8 + 4, giving 40.
  put32(out, std::uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
  put32(out, std::uint32_t(json.size()));
  put32(out, 0x4E4F534A);
  out.insert(out.end(), json.begin(), json.end());
  if (!bin.empty()) {
    put32(out, std::uint32_t(bin.size()));
    put32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
  }
  return out;
}

}  // namespace

Bytes editJson(const Bytes& glb, const std::function<void(nlohmann::json&)>& edit) {
  Parts p = split(glb);
  nlohmann::json doc = nlohmann::json::parse(p.json);
  edit(doc);
  return join(doc.dump(), p.bin);
}

Bytes editBin(const Bytes& glb, const std::function<void(const nlohmann::json&, Bytes&)>& edit) {
  Parts p = split(glb);
  nlohmann::json doc = nlohmann::json::parse(p.json);
  edit(doc, p.bin);
  // The JSON text goes back unchanged, so an edit that resizes the BIN data does not update the
  // buffer's byteLength.
  return join(p.json, p.bin);
}

Bytes withJsonText(const Bytes& glb, const std::string& text) { return join(text, split(glb).bin); }

Bytes set32(Bytes glb, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) glb[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
  return glb;
}

std::size_t binChunkOffset(const Bytes& glb) { return 20 + get32(glb, 12); }

}  // namespace bundles_test
