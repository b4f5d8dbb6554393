/*
 * Turns the bytes of one binary glTF 2.x file into a BundleData, or refuses it with a text that
 * names the first problem found. Data passes through a fixed chain: the container is cut into a
 * JSON span and an optional BIN span, the JSON is measured for depth and parsed, checkDocument()
 * checks it, gltf::readModel() turns it into plain structs, and Builder resolves the remaining
 * references and fills the result. Later stages index and convert without testing again what
 * earlier ones established, so the order matters. Errors travel as strings, where an empty string
 * means success. Until Builder copies them, bytes stay in the caller's file or in Model::decoded.
 */
#include "platform/bundles/bundle_loader.h"
#include "platform/text/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bundles/extras_json.h"
#include "platform/runtime/log.h"

namespace platform::bundles {
namespace {

using nlohmann::json;

// The three tags are written as readU32() returns them, with the first byte of the file in the
// lowest bits: 'g' is 0x67, so it ends up as the last hex pair.
constexpr std::uint32_t kMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;   // "BIN\0"
// Up to 2^53 a double holds whole numbers exactly. As the cap in isSize() it also leaves ample
// room in 64 bits for the sums and products of offsets and lengths made later.
constexpr std::uint64_t kMaxJsonInteger = 1ull << 53;

// Assembles a little-endian value byte by byte, so the result depends neither on the machine's
// byte order nor on the alignment of p. It does no bounds check: the caller must know that four
// bytes are there.
std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Shortens text taken from the bundle before it goes into an error message, so that a huge name or
// URI does not flood the message or the log.
std::string clip(std::string_view text, std::size_t max = 60) {
  return text::utf8Shorten(text, max);
}

// ---------------------------------------------------------------------------------------------
// The binary container: header, JSON chunk, optional BIN chunk, nothing else.

struct Container {
  // Both spans point into the bytes given to readContainer() and own nothing, so the caller's
  // buffer must outlive them. A missing BIN chunk is nullopt, while a BIN chunk of length 0 is a
  // present but empty span; readModel() tells the two apart when a buffer has no URI.
  std::span<const std::uint8_t> json;
  std::optional<std::span<const std::uint8_t>> bin;
};

// Checks sizes before each read, so that no readU32() runs past the end. The lengths are widened
// to 64 bits first, because a 32-bit length near its maximum plus the header sizes would wrap
// around and pass the comparison. On an error, out may already be partly filled.
std::string readContainer(std::span<const std::uint8_t> bytes, Container& out) {
  if (bytes.size() > limits::kMaxFileBytes) {
    return "file is " + std::to_string(bytes.size()) + " bytes, more than the limit of " +
           std::to_string(limits::kMaxFileBytes);
  }
  if (bytes.size() < 12) return "file is too short for a glTF binary header (" + std::to_string(bytes.size()) + " bytes)";
  if (readU32(bytes.data()) != kMagic) return "bad magic: not a glTF binary file";
  std::uint32_t version = readU32(bytes.data() + 4);
  if (version != 2) return "glTF binary version " + std::to_string(version) + " is not supported (only 2)";
  std::uint64_t length = readU32(bytes.data() + 8);
  // The length in the header must equal the real size exactly. Later checks compare with length
  // alone, which is valid only because of these two tests.
  if (length > bytes.size()) {
    return "file is truncated: its header says " + std::to_string(length) + " bytes, it has " + std::to_string(bytes.size());
  }
  if (length < bytes.size()) {
    return "file has " + std::to_string(bytes.size() - length) + " bytes past the length in its header";
  }
  // 20 is the 12-byte file header plus the 8-byte header of the first chunk (length, then type). A
  // file with 8 bytes of JSON and no BIN chunk is therefore 28 bytes long, and the test for the
  // end of the file below meets at = 20 + 8 = 28.
  if (length < 20) return "file has no JSON chunk";
  std::uint64_t jsonLength = readU32(bytes.data() + 12);
  if (readU32(bytes.data() + 16) != kChunkJson) return "first chunk is not a JSON chunk";
  if (jsonLength == 0) return "JSON chunk is empty";
  if (20 + jsonLength > length) {
    return "JSON chunk length " + std::to_string(jsonLength) + " runs past the end of the file";
  }
  if (jsonLength % 4 != 0) return "JSON chunk length " + std::to_string(jsonLength) + " is not a multiple of 4";
  if (jsonLength > limits::kMaxJsonBytes) return "JSON chunk is larger than the limit of " + std::to_string(limits::kMaxJsonBytes) + " bytes";
  out.json = bytes.subspan(20, jsonLength);
  std::uint64_t at = 20 + jsonLength;
  if (at == length) return {};
  if (at + 8 > length) return "file ends inside the header of its second chunk";
  std::uint64_t binLength = readU32(bytes.data() + at);
  if (readU32(bytes.data() + at + 4) != kChunkBin) return "second chunk is not a BIN chunk";
  if (at + 8 + binLength > length) {
    return "BIN chunk length " + std::to_string(binLength) + " runs past the end of the file";
  }
  if (binLength % 4 != 0) return "BIN chunk length " + std::to_string(binLength) + " is not a multiple of 4";
  // A third chunk is refused too, since the BIN chunk has to end exactly at the end of the file.
  if (at + 8 + binLength != length) return "file has data after its BIN chunk";
  out.bin = bytes.subspan(at + 8, binLength);
  return {};
}

// Nesting depth of the JSON text, counted before any parser sees it: deep nesting would exhaust
// the stack of the recursive readers behind the parser.
std::string checkDepth(std::span<const std::uint8_t> text) {
  // Brackets inside strings do not nest, so the scan follows the string state. The escaped flag
  // covers one character after a backslash, which keeps an escaped quote from ending the string:
  // in "a\"[" the bracket is still text.
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::uint8_t c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The text is not known to be valid JSON yet, so closers without an opener may occur. They
      // are ignored at depth 0, because decrementing there would wrap the unsigned counter to a
      // huge value. The parser reports such text afterwards.
      if (++depth > limits::kMaxJsonDepth) {
        return "JSON nests deeper than " + std::to_string(limits::kMaxJsonDepth) + " levels";
      }
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Kinds of the core glTF properties that the loader reads. The glTF parser skips a property of
// the wrong kind without a word, which would silently drop data; here it refuses the bundle.

enum class Kind { index, indexList, size, number, boolean, text, textList, object, objectList, numbers3, numbers4, numbers16 };

struct Rule {
  const char* key;
  Kind kind;
};

// Accepts whole numbers that fit a non-negative int, which makes the later get<int>() calls
// lossless. A value written as 1.0 is a floating-point number to the parser and is refused. An
// unsigned value of 2^63 or more turns negative in the conversion to long long and fails the first
// comparison.
bool isIndex(const json& v) {
  return v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 0x7fffffff;
}

// The parser stores a whole number without a minus sign as unsigned, so ordinary sizes meet the
// 2^53 cap in the first branch. The second branch turns away negative numbers and fractions.
bool isSize(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= kMaxJsonInteger;
  return v.is_number_integer() && v.get<long long>() >= 0;
}

// Demands the exact length as well as finite members, so readers of a checked list may index it up
// to n - 1.
bool numbers(const json& v, std::size_t n) {
  if (!v.is_array() || v.size() != n) return false;
  for (const json& x : v) {
    if (!x.is_number() || !std::isfinite(x.get<double>())) return false;
  }
  return true;
}

// The phrases complete the sentence "<where>.<key> must be ..." in checkRules(). A new Kind needs
// a case both here and in matches(); without the latter it would fall through to false and refuse
// every value.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::index: return "an index (a whole number from 0)";
    case Kind::indexList: return "a list of indices";
    case Kind::size: return "a whole number from 0";
    case Kind::number: return "a number";
    case Kind::boolean: return "true or false";
    case Kind::text: return "a text";
    case Kind::textList: return "a list of texts";
    case Kind::object: return "an object";
    case Kind::objectList: return "a list of objects";
    case Kind::numbers3: return "a list of 3 numbers";
    case Kind::numbers4: return "a list of 4 numbers";
    case Kind::numbers16: return "a list of 16 numbers";
  }
  return "?";
}

bool matches(const json& v, Kind kind) {
  switch (kind) {
    case Kind::index: return isIndex(v);
    case Kind::indexList: return v.is_array() && std::all_of(v.begin(), v.end(), isIndex);
    case Kind::size: return isSize(v);
    case Kind::number: return v.is_number() && std::isfinite(v.get<double>());
    case Kind::boolean: return v.is_boolean();
    case Kind::text: return v.is_string();
    case Kind::textList: return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_string(); });
    case Kind::object: return v.is_object();
    case Kind::objectList: return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_object(); });
    case Kind::numbers3: return numbers(v, 3);
    case Kind::numbers4: return numbers(v, 4);
    case Kind::numbers16: return numbers(v, 16);
  }
  return false;
}

// Checks the kind of the keys that are present. A missing key passes, so whoever needs a key must
// test for it separately, and keys without a rule are ignored. The first mismatch ends the check.
std::string checkRules(const json& object, const std::string& where, std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    auto it = object.find(rule.key);
    if (it != object.end() && !matches(*it, rule.kind)) {
      return where + "." + rule.key + " must be " + kindName(rule.kind);
    }
  }
  return {};
}

// Applies the same rules to each element of a top-level list, then calls more for what the rules
// cannot express. Because more runs only after the rules have passed, it may call get<>() on a key
// that is present without testing its kind. A missing list counts as an empty one, and the size
// limit is tested before the loop starts.
std::string checkList(const json& doc, const char* list, std::initializer_list<Rule> rules,
                      const std::function<std::string(const json&, const std::string&)>& more = {}) {
  auto it = doc.find(list);
  if (it == doc.end()) return {};
  if (!it->is_array()) return std::string(list) + " must be a list";
  if (it->size() > limits::kMaxElements) {
    return std::string(list) + " has " + std::to_string(it->size()) + " entries, more than the limit of " +
           std::to_string(limits::kMaxElements);
  }
  for (std::size_t i = 0; i < it->size(); ++i) {
    const json& element = (*it)[i];
    std::string where = std::string(list) + "[" + std::to_string(i) + "]";
    if (!element.is_object()) return where + " must be an object";
    std::string error = checkRules(element, where, rules);
    if (error.empty() && more) error = more(element, where);
    if (!error.empty()) return error;
  }
  return {};
}

// Gives 0 for a missing list, so that an index compared with the count is then refused whatever
// its value.
std::size_t countOf(const json& doc, const char* list) {
  auto it = doc.find(list);
  return it != doc.end() && it->is_array() ? it->size() : 0;
}

// Establishes what readModel() and Builder take for granted: kinds, required keys, and references
// from buffer views to buffers and from images to buffer views. The lists are checked in
// dependency order, since the callback of a later list reads straight from an earlier one.
// References among accessors, meshes, materials, nodes and animations get just a kind check here;
// Builder resolves them.
std::string checkDocument(const json& doc) {
  if (!doc.is_object()) return "JSON chunk is not a JSON object";
  std::string error = checkRules(doc, "glTF", {{"asset", Kind::object}, {"scene", Kind::index},
                                               {"extensionsRequired", Kind::textList}, {"extensionsUsed", Kind::textList}});
  if (!error.empty()) return error;
  if (!doc.contains("asset")) return "glTF.asset is missing";
  const json& asset = doc["asset"];
  if (!asset.contains("version") || !asset["version"].is_string()) return "glTF.asset.version is missing";
  const std::string version = asset["version"].get<std::string>();
  // The prefix includes the dot: "2.0" and "2.1" pass, while "20.0" and a bare "2" are refused.
  if (version.rfind("2.", 0) != 0) return "glTF version " + clip(version) + " is not supported (only 2.x)";
  // A required extension means that the content cannot be read properly without it, so one entry
  // is enough to refuse. Names in extensionsUsed are optional by the glTF standard and get just
  // their kind checked. The textList rule above guarantees that entry 0 is a string.
  if (auto it = doc.find("extensionsRequired"); it != doc.end() && !it->empty()) {
    return "bundle requires the glTF extension " + clip((*it)[0].get<std::string>()) + ", which is not supported";
  }

  error = checkList(doc, "buffers", {{"byteLength", Kind::size}, {"uri", Kind::text}},
                    [](const json& b, const std::string& where) -> std::string {
                      // The rules let a missing byteLength pass, but the buffer view check below
                      // and readModel() read it without a test, so its presence is settled here.
                      if (!b.contains("byteLength")) return where + ".byteLength is missing";
                      if (b.contains("uri") && b["uri"].get<std::string>().rfind("data:", 0) != 0) {
                        return where + " refers to an external file (" + clip(b["uri"].get<std::string>()) +
                               "); bundles must be self-contained";
                      }
                      return {};
                    });
  if (!error.empty()) return error;

  // Buffer views are bounds-checked here, before the glTF parser reads pictures through them.
  const std::size_t bufferCount = countOf(doc, "buffers");
  error = checkList(doc, "bufferViews",
                    {{"buffer", Kind::index}, {"byteOffset", Kind::size}, {"byteLength", Kind::size}, {"byteStride", Kind::size}},
                    [&](const json& v, const std::string& where) -> std::string {
                      if (!v.contains("buffer")) return where + ".buffer is missing";
                      if (!v.contains("byteLength")) return where + ".byteLength is missing";
                      std::size_t buffer = v["buffer"].get<std::size_t>();
                      if (buffer >= bufferCount) return where + ".buffer refers to buffer " + std::to_string(buffer) + ", which does not exist";
                      std::uint64_t offset = v.value("byteOffset", std::uint64_t{0});
                      std::uint64_t length = v["byteLength"].get<std::uint64_t>();
                      std::uint64_t available = doc["buffers"][buffer]["byteLength"].get<std::uint64_t>();
                      if (length == 0) return where + ".byteLength must be at least 1";
                      // Written as a subtraction so that no sum is needed; the first half ensures
                      // that available - offset cannot go below zero. With 100 bytes available,
                      // offset 90 and length 20, it compares 20 > 10 and refuses. The bound is the
                      // declared byteLength, which readModel() later makes the exact size of the
                      // buffer's data.
                      if (offset > available || length > available - offset) {
                        return where + " (offset " + std::to_string(offset) + ", length " + std::to_string(length) +
                               ") lies outside buffer " + std::to_string(buffer) + " of " + std::to_string(available) + " bytes";
                      }
                      return {};
                    });
  if (!error.empty()) return error;

  const std::size_t viewCount = countOf(doc, "bufferViews");
  // The glTF parser copies every picture out of its buffer view, so views shared by many images
  // would multiply; their sum is bounded before it runs.
  std::uint64_t pictureBytes = 0;
  error = checkList(doc, "images", {{"uri", Kind::text}, {"mimeType", Kind::text}, {"bufferView", Kind::index}, {"name", Kind::text}},
                    [&](const json& image, const std::string& where) -> std::string {
                      bool hasUri = image.contains("uri");
                      bool hasView = image.contains("bufferView");
                      // Equal flags mean either both sources or neither, and both cases are
                      // refused. After this, readModel() may take a missing uri as proof that
                      // bufferView is there.
                      if (hasUri == hasView) return where + " must have either a uri or a bufferView";
                      if (hasUri && image["uri"].get<std::string>().rfind("data:", 0) != 0) {
                        return where + " refers to an external file (" + clip(image["uri"].get<std::string>()) +
                               "); bundles must be self-contained";
                      }
                      if (hasView && image["bufferView"].get<std::size_t>() >= viewCount) {
                        return where + ".bufferView refers to a buffer view that does not exist";
                      }
                      // Just the buffer view case needs a mimeType, because a data URI carries its
                      // own media type.
                      if (hasView && !image.contains("mimeType")) return where + ".mimeType is missing";
                      if (hasView) {
                        // The sum counts a view once per image that uses it: two images on the
                        // same 40-byte view add 80. Testing after each addition keeps the sum far
                        // from overflow, as a single length is at most 2^53.
                        pictureBytes += doc["bufferViews"][image["bufferView"].get<std::size_t>()]["byteLength"].get<std::uint64_t>();
                        if (pictureBytes > limits::kMaxEmbeddedBytes) return "images together are larger than the limit of " +
                                                                             std::to_string(limits::kMaxEmbeddedBytes) + " bytes";
                      }
                      return {};
                    });
  if (!error.empty()) return error;

  // Nothing here tests whether bufferView exists or whether the elements fit into it.
  // Builder::view() does that when a mesh or an animation uses the accessor, so a bad reference in
  // an unused accessor does not refuse the bundle.
  error = checkList(doc, "accessors",
                    {{"bufferView", Kind::index}, {"byteOffset", Kind::size}, {"componentType", Kind::index},
                     {"count", Kind::size}, {"type", Kind::text}, {"normalized", Kind::boolean}, {"sparse", Kind::object}});
  if (!error.empty()) return error;

  error = checkList(doc, "meshes", {{"name", Kind::text}, {"primitives", Kind::objectList}},
                    [](const json& mesh, const std::string& where) -> std::string {
                      if (!mesh.contains("primitives")) return where + ".primitives is missing";
                      const json& list = mesh["primitives"];
                      if (list.size() > limits::kMaxElements) return where + ".primitives has too many entries";
                      for (std::size_t i = 0; i < list.size(); ++i) {
                        std::string at = where + ".primitives[" + std::to_string(i) + "]";
                        std::string e = checkRules(list[i], at, {{"attributes", Kind::object}, {"indices", Kind::index},
                                                                 {"material", Kind::index}, {"mode", Kind::index}});
                        if (!e.empty()) return e;
                        if (!list[i].contains("attributes")) return at + ".attributes is missing";
                        // Attribute names are open-ended, so they cannot be given as rules. The
                        // whole object is walked instead, because readModel() converts each value
                        // to int.
                        for (auto a = list[i]["attributes"].begin(); a != list[i]["attributes"].end(); ++a) {
                          if (!isIndex(*a)) return at + ".attributes." + clip(a.key()) + " must be an index";
                        }
                      }
                      return {};
                    });
  if (!error.empty()) return error;

  error = checkList(doc, "nodes",
                    {{"name", Kind::text}, {"mesh", Kind::index}, {"children", Kind::indexList}, {"translation", Kind::numbers3},
                     {"rotation", Kind::numbers4}, {"scale", Kind::numbers3}, {"matrix", Kind::numbers16}},
                    [](const json& node, const std::string& where) -> std::string {
                      // transformOf() uses the matrix and ignores the other three when a matrix is
                      // present, so a node with both would silently lose data.
                      if (node.contains("matrix") && (node.contains("translation") || node.contains("rotation") || node.contains("scale"))) {
                        return where + " has both a matrix and translation/rotation/scale";
                      }
                      return {};
                    });
  if (!error.empty()) return error;

  error = checkList(doc, "scenes", {{"name", Kind::text}, {"nodes", Kind::indexList}});
  if (!error.empty()) return error;

  error = checkList(doc, "textures", {{"name", Kind::text}, {"source", Kind::index}, {"sampler", Kind::index}});
  if (!error.empty()) return error;

  error = checkList(doc, "materials",
                    {{"name", Kind::text}, {"alphaMode", Kind::text}, {"alphaCutoff", Kind::number},
                     {"doubleSided", Kind::boolean}, {"pbrMetallicRoughness", Kind::object}},
                    [](const json& m, const std::string& where) -> std::string {
                      if (!m.contains("pbrMetallicRoughness")) return {};
                      const json& pbr = m["pbrMetallicRoughness"];
                      std::string at = where + ".pbrMetallicRoughness";
                      std::string e = checkRules(pbr, at, {{"baseColorFactor", Kind::numbers4}, {"baseColorTexture", Kind::object}});
                      if (e.empty() && pbr.contains("baseColorTexture")) {
                        const json& t = pbr["baseColorTexture"];
                        // readModel() reads index from any baseColorTexture it finds, so the key
                        // is required as soon as the object exists.
                        if (!t.contains("index") || !isIndex(t["index"])) e = at + ".baseColorTexture.index must be an index";
                      }
                      return e;
                    });
  if (!error.empty()) return error;

  // Tests kinds alone. Whether a channel has a sampler and a target path is tested in readModel(),
  // and whether the sampler, node and accessors exist is tested in Builder::readAnimations().
  error = checkList(doc, "animations", {{"name", Kind::text}, {"channels", Kind::objectList}, {"samplers", Kind::objectList}},
                    [](const json& a, const std::string& where) -> std::string {
                      for (const char* list : {"channels", "samplers"}) {
                        if (a.contains(list) && a[list].size() > limits::kMaxElements) return where + "." + list + " has too many entries";
                      }
                      if (a.contains("channels")) {
                        for (std::size_t i = 0; i < a["channels"].size(); ++i) {
                          const json& c = a["channels"][i];
                          std::string at = where + ".channels[" + std::to_string(i) + "]";
                          std::string e = checkRules(c, at, {{"sampler", Kind::index}, {"target", Kind::object}});
                          if (e.empty() && c.contains("target")) e = checkRules(c["target"], at + ".target", {{"node", Kind::index}, {"path", Kind::text}});
                          if (!e.empty()) return e;
                        }
                      }
                      if (a.contains("samplers")) {
                        for (std::size_t i = 0; i < a["samplers"].size(); ++i) {
                          std::string e = checkRules(a["samplers"][i], where + ".samplers[" + std::to_string(i) + "]",
                                                     {{"input", Kind::index}, {"output", Kind::index}, {"interpolation", Kind::text}});
                          if (!e.empty()) return e;
                        }
                      }
                      return {};
                    });
  if (!error.empty()) return error;

  // These lists are not read into the model, so it is enough that they are lists of objects within
  // the size limit.
  for (const char* list : {"samplers", "cameras", "skins"}) {
    error = checkList(doc, list, {});
    if (!error.empty()) return error;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The glTF document as the builder reads it. Every kind was checked by checkDocument(); buffers
// are views of the file itself (the BIN chunk) or of "data:" URIs decoded once, so no buffer is
// copied on its way to the builder.

namespace gltf {

// These numbers are compared with componentType and mode as they stand in the file, so they have
// to keep the values that the glTF standard gives them.
constexpr int kByte = 5120;
constexpr int kUnsignedByte = 5121;
constexpr int kShort = 5122;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;
constexpr int kFloat = 5126;
// Unlike the component types, the type codes do not come from the file, which has names such as
// "VEC3". They just have to differ from one another and from the -1 that typeOf() gives for an
// unknown name.
constexpr int kScalar = 65;
constexpr int kVec2 = 2;
constexpr int kVec3 = 3;
constexpr int kVec4 = 4;
constexpr int kMat2 = 34;
constexpr int kMat3 = 35;
constexpr int kMat4 = 36;
constexpr int kTriangles = 4;

using Bytes = std::span<const std::uint8_t>;

// Throughout these structs -1 in an index means that the file did not give it. A count or offset
// of 0 is an ordinary value, and a byteStride of 0 in BufferView means tightly packed elements.
struct Accessor {
  int bufferView = -1;
  std::size_t byteOffset = 0;
  int componentType = -1;
  std::size_t count = 0;
  int type = -1;
  bool normalized = false;
  bool sparse = false;
};

struct BufferView {
  int buffer = -1;
  std::size_t byteOffset = 0;
  std::size_t byteLength = 0;
  std::size_t byteStride = 0;
};

struct Buffer {
  Bytes data;
};

// For a picture given as a data URI, mimeType is the type from the URI, even if the JSON has a
// mimeType of its own. The span borrows from a buffer or from Model::decoded.
struct Image {
  std::string name;
  std::string mimeType;
  Bytes image;
};

struct Primitive {
  std::map<std::string, int> attributes;
  int indices = -1;
  int material = -1;
  int mode = kTriangles;
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
};

// The initial values are the glTF defaults for a material that leaves these properties out: opaque
// white, no texture, cutoff 0.5 and single-sided.
struct Material {
  std::string name;
  struct {
    std::vector<double> baseColorFactor{1.0, 1.0, 1.0, 1.0};
    struct {
      int index = -1;
    } baseColorTexture;
  } pbrMetallicRoughness;
  std::string alphaMode = "OPAQUE";
  double alphaCutoff = 0.5;
  bool doubleSided = false;
};

struct Texture {
  int source = -1;
};

// An empty vector means that the property was absent. checkDocument() lets through just the exact
// lengths (3, 4, 3 and 16), so a vector is either empty or complete.
struct Node {
  std::string name;
  int mesh = -1;
  std::vector<int> children;
  std::vector<double> translation, rotation, scale, matrix;
};

struct Scene {
  std::string name;
  std::vector<int> nodes;
};

struct AnimationChannel {
  int sampler = -1;
  int target_node = -1;
  std::string target_path;
};

struct AnimationSampler {
  int input = -1;
  int output = -1;
  std::string interpolation = "LINEAR";
};

struct Animation {
  std::string name;
  std::vector<AnimationChannel> channels;
  std::vector<AnimationSampler> samplers;
};

// The spans in buffers and images point into decoded or into the file bytes, so the model must not
// outlive the file. Growing the outer decoded vector moves the inner vectors, which keeps their
// heap storage in place and the spans valid. Changing or resizing an inner vector after a span was
// taken would break that.
struct Model {
  std::vector<Accessor> accessors;
  std::vector<BufferView> bufferViews;
  std::vector<Buffer> buffers;
  std::vector<Image> images;
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::vector<Node> nodes;
  std::vector<Scene> scenes;
  std::vector<Animation> animations;
  std::vector<std::vector<std::uint8_t>> decoded;  // what "data:" URIs hold
};

// Strict base64 (RFC 4648, padding optional); false on any other character.
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character carries 6 bits, too few for a byte, so no valid text has such a length.
  // Remainders 0, 2 and 3 are possible once the padding is stripped.
  if (text.size() % 4 == 1) return false;
  out.clear();
  // Three bytes per full group plus at most two from the rest: 7 characters reserve 1 * 3 + 2 = 5
  // bytes, which is exactly what they decode to.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return false;
    // Four characters collect 24 bits, which are then written from the top down. "TWFu" has the
    // values 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
    bits = (bits << 6) | std::uint32_t(v);
    if (++count == 4) {
      out.push_back(std::uint8_t(bits >> 16));
      out.push_back(std::uint8_t(bits >> 8));
      out.push_back(std::uint8_t(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, of which the lowest 4 are filler: "TQ" gives 1232, and
  // 1232 >> 4 = 77, 'M'. Three hold 18 bits with 2 of filler, hence the shifts by 10 and 2 for the
  // two bytes.
  if (count == 2) out.push_back(std::uint8_t(bits >> 4));
  if (count == 3) {
    out.push_back(std::uint8_t(bits >> 10));
    out.push_back(std::uint8_t(bits >> 2));
  }
  return true;
}

// "data:<media type>;base64,<data>": the media type and the decoded bytes.
std::string decodeDataUri(const std::string& uri, const std::string& where, std::string& mediaType,
                          std::vector<std::uint8_t>& out) {
  const std::size_t comma = uri.find(',');
  const std::string_view head = std::string_view(uri).substr(0, comma == std::string::npos ? 0 : comma);
  constexpr std::string_view kBase64 = ";base64";
  // The 5 is the length of "data:", a prefix that checkDocument() has already required. Without
  // the size test, the substr() calls could start or count past the end of a short head.
  if (comma == std::string::npos || head.size() < 5 + kBase64.size() || head.substr(head.size() - kBase64.size()) != kBase64) {
    return where + " has a data URI that is not base64 data";
  }
  // Keeps what lies between "data:" and ";base64". For "data:image/png;base64,..." the head has 21
  // characters, so 21 - 5 - 7 = 9 of them are taken: "image/png". Parameters stay in the text, so
  // a type that has some fails the callers' exact comparison.
  mediaType = std::string(head.substr(5, head.size() - 5 - kBase64.size()));
  if (!decodeBase64(std::string_view(uri).substr(comma + 1), out)) return where + " has a data URI with bad base64 data";
  return {};
}

// The matrix types are recognised here, so that a valid file may contain them, but
// componentCount() gives 0 for them and view() refuses their use.
int typeOf(const std::string& name) {
  static const std::pair<const char*, int> kinds[] = {{"SCALAR", kScalar}, {"VEC2", kVec2}, {"VEC3", kVec3}, {"VEC4", kVec4},
                                                      {"MAT2", kMat2},     {"MAT3", kMat3}, {"MAT4", kMat4}};
  for (auto& [n, t] : kinds)
    if (name == n) return t;
  return -1;
}

// A missing key gives an empty vector, which Node uses as its mark for an absent property. The
// kinds of the members have to be checked before, as get<>() throws on a value that is not a
// number.
std::vector<double> doubles(const json& object, const char* key) {
  std::vector<double> out;
  if (auto it = object.find(key); it != object.end())
    for (const json& v : *it) out.push_back(v.get<double>());
  return out;
}

std::vector<int> ints(const json& object, const char* key) {
  std::vector<int> out;
  if (auto it = object.find(key); it != object.end())
    for (const json& v : *it) out.push_back(v.get<int>());
  return out;
}

// Returns a reference, so the replacement for a missing list has to be static; a local one would
// be gone when the caller starts its loop. The reference to a real list is valid as long as the
// document is.
const json& listOf(const json& doc, const char* key) {
  static const json empty = json::array();
  auto it = doc.find(key);
  return it == doc.end() ? empty : *it;
}

// Fills the model from a checked document; `bin` is the BIN chunk (empty when there is none).
std::string readModel(const json& doc, std::optional<Bytes> bin, Model& m) {
  // Buffers come first, then buffer views, then images, because an image is resolved to its bytes
  // at once through both. Each list keeps the order and number of its JSON entries; references
  // between elements and Builder::extrasOf() depend on equal numbering. After an error the model
  // is incomplete and must be dropped.
  const json& buffers = listOf(doc, "buffers");
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const json& b = buffers[i];
    const std::string where = "buffers[" + std::to_string(i) + "]";
    const std::size_t length = b["byteLength"].get<std::size_t>();
    Buffer buffer;
    if (b.contains("uri")) {
      std::string mediaType;
      std::vector<std::uint8_t> bytes;
      std::string e = decodeDataUri(b["uri"].get<std::string>(), where, mediaType, bytes);
      if (!e.empty()) return e;
      if (mediaType != "application/octet-stream" && mediaType != "application/gltf-buffer") {
        return where + " has a data URI of type " + clip(mediaType) + ", not application/octet-stream";
      }
      // Decoded data must match byteLength exactly, because the buffer views were checked against
      // the declared length and not against the real one.
      if (bytes.size() != length) {
        return where + " holds " + std::to_string(bytes.size()) + " bytes, its byteLength says " + std::to_string(length);
      }
      // The span has to be taken after the move, from the vector's final place in decoded, which
      // from then on owns the bytes.
      m.decoded.push_back(std::move(bytes));
      buffer.data = m.decoded.back();
    } else {
      // A buffer without a URI is the file's own BIN chunk, which only the first may use.
      if (i != 0 || !bin) return where + " has no uri and the file has no BIN chunk for it";
      // The BIN chunk may be longer than the buffer, since its length is padded to a multiple of
      // 4: a 10-byte buffer comes in a 12-byte chunk. Just the declared bytes are exposed, so both
      // kinds of buffer end up exactly byteLength long.
      if (length > bin->size()) {
        return where + ".byteLength " + std::to_string(length) + " is larger than the BIN chunk of " + std::to_string(bin->size()) + " bytes";
      }
      buffer.data = bin->first(length);
    }
    m.buffers.push_back(buffer);
  }

  for (const json& v : listOf(doc, "bufferViews")) {
    BufferView view;
    view.buffer = v["buffer"].get<int>();
    view.byteOffset = v.value("byteOffset", std::size_t{0});
    view.byteLength = v["byteLength"].get<std::size_t>();
    view.byteStride = v.value("byteStride", std::size_t{0});
    m.bufferViews.push_back(view);
  }

  const json& accessors = listOf(doc, "accessors");
  for (std::size_t i = 0; i < accessors.size(); ++i) {
    const json& a = accessors[i];
    const std::string where = "accessors[" + std::to_string(i) + "]";
    // The rules of checkDocument() accept an accessor without these keys, so their presence has to
    // be tested before the reads below.
    for (const char* key : {"componentType", "count", "type"})
      if (!a.contains(key)) return where + "." + key + " is missing";
    Accessor accessor;
    accessor.bufferView = a.value("bufferView", -1);
    accessor.byteOffset = a.value("byteOffset", std::size_t{0});
    accessor.componentType = a["componentType"].get<int>();
    accessor.count = a["count"].get<std::size_t>();
    accessor.type = typeOf(a["type"].get<std::string>());
    if (accessor.type < 0) return where + ".type " + clip(a["type"].get<std::string>()) + " is not a glTF accessor type";
    accessor.normalized = a.value("normalized", false);
    accessor.sparse = a.contains("sparse");
    m.accessors.push_back(accessor);
  }

  const json& images = listOf(doc, "images");
  for (std::size_t i = 0; i < images.size(); ++i) {
    const json& im = images[i];
    const std::string where = "images[" + std::to_string(i) + "]";
    Image image;
    image.name = im.value("name", std::string());
    image.mimeType = im.value("mimeType", std::string());
    if (im.contains("uri")) {
      std::string mediaType;
      std::vector<std::uint8_t> bytes;
      std::string e = decodeDataUri(im["uri"].get<std::string>(), where, mediaType, bytes);
      if (!e.empty()) return e;
      // The data URI says what it holds.
      image.mimeType = mediaType;
      m.decoded.push_back(std::move(bytes));
      image.image = m.decoded.back();
    } else {
      // Both lookups go without a bounds test: checkDocument() has proved that the view and its
      // buffer exist and that the range lies within byteLength, which is the size of data for both
      // kinds of buffer.
      const BufferView& view = m.bufferViews[im["bufferView"].get<std::size_t>()];
      image.image = m.buffers[std::size_t(view.buffer)].data.subspan(view.byteOffset, view.byteLength);
    }
    m.images.push_back(std::move(image));
  }

  for (const json& src : listOf(doc, "meshes")) {
    Mesh mesh;
    mesh.name = src.value("name", std::string());
    for (const json& p : src["primitives"]) {
      Primitive prim;
      for (auto it = p["attributes"].begin(); it != p["attributes"].end(); ++it) prim.attributes[it.key()] = it->get<int>();
      // value() gives the default when the key is missing. The -1 for indices later makes
      // readMeshes() number the vertices itself, and the default mode is a triangle list.
      prim.indices = p.value("indices", -1);
      prim.material = p.value("material", -1);
      prim.mode = p.value("mode", kTriangles);
      mesh.primitives.push_back(std::move(prim));
    }
    m.meshes.push_back(std::move(mesh));
  }

  for (const json& src : listOf(doc, "materials")) {
    Material mat;
    mat.name = src.value("name", std::string());
    if (auto pbr = src.find("pbrMetallicRoughness"); pbr != src.end()) {
      if (pbr->contains("baseColorFactor")) mat.pbrMetallicRoughness.baseColorFactor = doubles(*pbr, "baseColorFactor");
      if (auto t = pbr->find("baseColorTexture"); t != pbr->end()) mat.pbrMetallicRoughness.baseColorTexture.index = (*t)["index"].get<int>();
    }
    mat.alphaMode = src.value("alphaMode", std::string("OPAQUE"));
    mat.alphaCutoff = src.value("alphaCutoff", 0.5);
    mat.doubleSided = src.value("doubleSided", false);
    m.materials.push_back(std::move(mat));
  }

  for (const json& src : listOf(doc, "textures")) m.textures.push_back(Texture{src.value("source", -1)});

  for (const json& src : listOf(doc, "nodes")) {
    Node node;
    node.name = src.value("name", std::string());
    node.mesh = src.value("mesh", -1);
    node.children = ints(src, "children");
    node.translation = doubles(src, "translation");
    node.rotation = doubles(src, "rotation");
    node.scale = doubles(src, "scale");
    node.matrix = doubles(src, "matrix");
    m.nodes.push_back(std::move(node));
  }

  for (const json& src : listOf(doc, "scenes")) m.scenes.push_back(Scene{src.value("name", std::string()), ints(src, "nodes")});

  const json& animations = listOf(doc, "animations");
  for (std::size_t ai = 0; ai < animations.size(); ++ai) {
    const json& src = animations[ai];
    Animation anim;
    anim.name = src.value("name", std::string());
    const json& channels = listOf(src, "channels");
    for (std::size_t ci = 0; ci < channels.size(); ++ci) {
      const json& c = channels[ci];
      const std::string where = "animations[" + std::to_string(ai) + "].channels[" + std::to_string(ci) + "]";
      // The indices ai and ci go into the message because an animation's name may be empty or
      // shared. A missing target node is kept as -1 here and refused by Builder::readAnimations().
      if (!c.contains("sampler")) return where + ".sampler is missing";
      if (!c.contains("target") || !c["target"].contains("path")) return where + ".target.path is missing";
      AnimationChannel channel;
      channel.sampler = c["sampler"].get<int>();
      channel.target_node = c["target"].value("node", -1);
      channel.target_path = c["target"]["path"].get<std::string>();
      anim.channels.push_back(std::move(channel));
    }
    for (const json& s : listOf(src, "samplers")) {
      AnimationSampler sampler;
      sampler.input = s.value("input", -1);
      sampler.output = s.value("output", -1);
      sampler.interpolation = s.value("interpolation", std::string("LINEAR"));
      anim.samplers.push_back(std::move(sampler));
    }
    m.animations.push_back(std::move(anim));
  }
  return {};
}

}  // namespace gltf

// ---------------------------------------------------------------------------------------------
// Reading accessors after every offset, length and stride has been checked.

int componentSize(int type) {
  switch (type) {
    case gltf::kByte:
    case gltf::kUnsignedByte: return 1;
    case gltf::kShort:
    case gltf::kUnsignedShort: return 2;
    case gltf::kUnsignedInt:
    case gltf::kFloat: return 4;
    default: return 0;
  }
}

int componentCount(int type) {
  switch (type) {
    case gltf::kScalar: return 1;
    case gltf::kVec2: return 2;
    case gltf::kVec3: return 3;
    case gltf::kVec4: return 4;
    default: return 0;
  }
}

// A typed window on the elements of one accessor, filled by Builder::view(). get() and index() do
// no bounds checks, so i has to be below count and c below components. The stride is in bytes, and
// data belongs to the model's buffers.
struct View {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::size_t count = 0;
  int componentType = 0;
  int components = 0;
  bool normalized = false;

  // Reads component c of element i and converts it to float. The wider types are copied out with
  // memcpy because the address need not be aligned for them. Normalized unsigned values map to
  // 0..1, so a byte of 255 gives 1.0.
  float get(std::size_t i, int c) const {
    const std::uint8_t* p = data + i * stride + std::size_t(c) * std::size_t(componentSize(componentType));
    switch (componentType) {
      case gltf::kFloat: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      case gltf::kUnsignedByte: return normalized ? float(p[0]) / 255.0f : float(p[0]);
      case gltf::kByte: {
        auto v = static_cast<std::int8_t>(p[0]);
        // A signed byte reaches from -128 to 127, and -128 / 127 is about -1.008, so the result is
        // clamped to -1. The signed 16-bit case below does the same for -32768.
        return normalized ? std::max(float(v) / 127.0f, -1.0f) : float(v);
      }
      case gltf::kUnsignedShort: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? float(v) / 65535.0f : float(v);
      }
      case gltf::kShort: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
      }
      case gltf::kUnsignedInt: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return float(v);
      }
      default: return 0.0f;
    }
  }

  // Reads a whole index without going through float, which could not hold large ones exactly. The
  // default branch stands for unsigned 32-bit values, and this holds because readMeshes() lets
  // just the three unsigned types through.
  std::uint32_t index(std::size_t i) const {
    const std::uint8_t* p = data + i * stride;
    switch (componentType) {
      case gltf::kUnsignedByte: return p[0];
      case gltf::kUnsignedShort: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      default: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
    }
  }
};

// What kinds an accessor may have where it is used.
struct Expect {
  std::initializer_list<int> types;           // TINYGLTF_TYPE_*
  std::initializer_list<int> floatOrNormalized;  // component types allowed (normalized unless float)
  bool indices = false;                       // unsigned integers, not normalized
};

// Turns a model into the final bundle data, checking the references that checkDocument() left
// open. It keeps references to both the model and the JSON document, since extras are read from
// the JSON, so both have to outlive it.
class Builder {
 public:
  Builder(const gltf::Model& model, const json& doc) : m_(model), doc_(doc) {}

  // checkNodes() has to come first, because readTemplates() uses parent_ and its walk ends only if
  // there are no cycles. Sounds come before templates, whose extras are read with the number of
  // sounds, and animations come before templates because readControllers() looks up clips in
  // out.animations. Materials are numbered as in the file, so meshes can refer to them by number.
  std::string build(BundleData& out) {
    std::string e;
    if (!(e = checkNodes()).empty()) return e;
    if (!(e = readSounds(out)).empty()) return e;
    if (!(e = readTextures(out)).empty()) return e;
    if (!(e = readMaterials(out)).empty()) return e;
    if (!(e = readMeshes(out)).empty()) return e;
    if (!(e = readAnimations(out)).empty()) return e;
    if (!(e = readTemplates(out)).empty()) return e;
    return {};
  }

 private:
  const json& element(const char* list, std::size_t i) const { return doc_[list][i]; }
  // Fetches extras from the JSON, which the plain structs do not carry. The index i from the model
  // is also valid in the JSON list because readModel() adds one entry per element. A missing
  // extras gives a shared null value, static because a reference is returned.
  const json& extrasOf(const char* list, std::size_t i) const {
    static const json none;
    const json& e = element(list, i);
    auto it = e.find("extras");
    return it == e.end() ? none : *it;
  }

  // Gives "node 3" for an unnamed element and "node 'Door' (3)" for a named one. The number stays
  // in both forms because names may repeat.
  static std::string named(const char* kind, const std::string& name, std::size_t i) {
    if (name.empty()) return std::string(kind) + " " + std::to_string(i);
    return std::string(kind) + " '" + clip(name) + "' (" + std::to_string(i) + ")";
  }

  // Follows an accessor through its buffer view to the buffer and fills out only when the whole
  // range is inside and the kind fits expect. Callers depend on three results: at least one
  // element, a known component type, and memory that is readable for indices below count. The what
  // text starts each message.
  std::string view(int accessor, const std::string& what, const Expect& expect, View& out) const {
    if (accessor < 0 || std::size_t(accessor) >= m_.accessors.size()) {
      return what + " refers to accessor " + std::to_string(accessor) + ", which does not exist";
    }
    const gltf::Accessor& a = m_.accessors[std::size_t(accessor)];
    const std::string name = what + ": accessor " + std::to_string(accessor);
    if (a.sparse) return name + " is sparse, which bundles do not support";
    if (a.bufferView < 0) return name + " has no buffer view";
    if (std::size_t(a.bufferView) >= m_.bufferViews.size()) return name + " refers to a buffer view that does not exist";
    const gltf::BufferView& bv = m_.bufferViews[std::size_t(a.bufferView)];
    if (bv.buffer < 0 || std::size_t(bv.buffer) >= m_.buffers.size()) return name + ": its buffer view has no buffer";
    const gltf::Buffer& buffer = m_.buffers[std::size_t(bv.buffer)];
    if (bv.byteOffset > buffer.data.size() || bv.byteLength > buffer.data.size() - bv.byteOffset) {
      return name + ": buffer view " + std::to_string(a.bufferView) + " lies outside its buffer";
    }
    const int size = componentSize(a.componentType);
    const int count = componentCount(a.type);
    if (size == 0) return name + " has an unknown component type " + std::to_string(a.componentType);
    // The count is 0 for matrix types, so these are refused even if a caller were to list them.
    if (count == 0 || std::find(expect.types.begin(), expect.types.end(), a.type) == expect.types.end()) {
      return name + " has a type that does not fit here";
    }
    bool allowed = std::find(expect.floatOrNormalized.begin(), expect.floatOrNormalized.end(), a.componentType) !=
                   expect.floatOrNormalized.end();
    if (!allowed) return name + " has a component type that does not fit here";
    // Indices must be plain integers, while other integer data must be normalized, so the same
    // flag is refused in one case and required in the other. Floats pass with or without it.
    if (expect.indices && a.normalized) return name + " is normalized, which indices may not be";
    if (!expect.indices && a.componentType != gltf::kFloat && !a.normalized) {
      return name + " must be floats or normalized integers";
    }
    const std::size_t elementSize = std::size_t(size) * std::size_t(count);
    // A stride of 0 means that elements follow each other directly: 12 bytes for a VEC3 of floats.
    // A smaller stride would make elements overlap, and 252 is the largest that glTF allows.
    const std::size_t stride = bv.byteStride ? bv.byteStride : elementSize;
    if (stride < elementSize || stride > 252) return name + ": byte stride " + std::to_string(stride) + " does not fit its elements";
    // With a count of 0, the count - 1 in the range test would wrap. That test asks for the last
    // element's start plus one element, not count * stride: three float VEC3 at stride 16 need 2 *
    // 16 + 12 = 44 bytes, as the last one needs no padding after it.
    if (a.count == 0) return name + " has no elements";
    // The first test keeps the product below from overflowing.
    if (a.count > bv.byteLength || a.byteOffset > bv.byteLength ||
        std::uint64_t(a.byteOffset) + std::uint64_t(a.count - 1) * stride + elementSize > bv.byteLength) {
      return name + " (" + std::to_string(a.count) + " elements at offset " + std::to_string(a.byteOffset) +
             ") is out of bounds of buffer view " + std::to_string(a.bufferView) + " (" + std::to_string(bv.byteLength) + " bytes)";
    }
    out.data = buffer.data.data() + bv.byteOffset + a.byteOffset;
    out.stride = stride;
    out.count = a.count;
    out.componentType = a.componentType;
    out.components = count;
    out.normalized = a.normalized;
    return {};
  }

  // Proves that the nodes form a forest, which means that each has at most one parent and none is
  // on a cycle, and fills parent_ and depth_. It also checks the mesh numbers, which
  // readTemplates() then copies untested.
  std::string checkNodes() {
    const std::size_t n = m_.nodes.size();
    parent_.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      for (int c : m_.nodes[i].children) {
        const std::string where = named("node", m_.nodes[i].name, i);
        if (c < 0 || std::size_t(c) >= n) return where + " has child " + std::to_string(c) + ", which does not exist";
        if (std::size_t(c) == i) return where + " is its own child (a node cycle)";
        // A child listed twice by the same node is caught here as well, since its parent is
        // already set the second time.
        if (parent_[std::size_t(c)] != -1) {
          return named("node", m_.nodes[std::size_t(c)].name, std::size_t(c)) + " has two parents (nodes " +
                 std::to_string(parent_[std::size_t(c)]) + " and " + std::to_string(i) + ")";
        }
        parent_[std::size_t(c)] = int(i);
      }
      if (m_.nodes[i].mesh >= 0 && std::size_t(m_.nodes[i].mesh) >= m_.meshes.size()) {
        return named("node", m_.nodes[i].name, i) + " refers to mesh " + std::to_string(m_.nodes[i].mesh) + ", which does not exist";
      }
    }
    // Every node has at most one parent, so the nodes that hang from no root are exactly those
    // on a cycle; the walk from the roots also measures the depth.
    depth_.assign(n, 0);
    // The walk uses its own stack and not recursion, so a long chain of nodes cannot exhaust the
    // call stack before the depth limit is tested. With single parents, a node is pushed at most
    // once.
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < n; ++i) {
      if (parent_[i] == -1) {
        depth_[i] = 1;
        stack.push_back(i);
      }
    }
    while (!stack.empty()) {
      std::size_t at = stack.back();
      stack.pop_back();
      if (depth_[at] > limits::kMaxNodeDepth) {
        return named("node", m_.nodes[at].name, at) + " lies deeper than " + std::to_string(limits::kMaxNodeDepth) + " levels";
      }
      for (int c : m_.nodes[at].children) {
        depth_[std::size_t(c)] = depth_[at] + 1;
        stack.push_back(std::size_t(c));
      }
    }
    // A depth of 0 means that the walk did not reach the node, as roots start at 1. If node 1 has
    // child 2 and node 2 has child 1, both have a parent, neither is a root, and both are still at
    // 0 here.
    for (std::size_t i = 0; i < n; ++i) {
      if (depth_[i] == 0) return named("node", m_.nodes[i].name, i) + " is part of a node cycle";
    }
    return {};
  }

  // Compares the first bytes with those of the claimed type, without decoding the rest. It catches
  // a wrong label or a file of another format, not damaged content. A type outside this list gives
  // false, which limits the formats that sounds may have.
  static bool signatureFits(const std::string& mime, std::span<const std::uint8_t> b) {
    auto starts = [&](std::initializer_list<unsigned char> sig, std::size_t at = 0) {
      if (b.size() < at + sig.size()) return false;
      return std::equal(sig.begin(), sig.end(), b.begin() + std::ptrdiff_t(at));
    };
    if (mime == "image/png") return starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    if (mime == "image/jpeg") return starts({0xFF, 0xD8, 0xFF});
    // A RIFF file has a 4-byte size after its first tag, so the form name "WAVE" starts at byte 8.
    // RIFF alone is also used by other formats.
    if (mime == "audio/wav") return starts({'R', 'I', 'F', 'F'}) && starts({'W', 'A', 'V', 'E'}, 8);
    if (mime == "audio/ogg") return starts({'O', 'g', 'g', 'S'});
    // An MP3 begins either with an ID3 tag or directly with a frame, whose header starts with 11
    // set bits: a whole 0xFF and the top three bits of the next byte. A second byte of 0xFB
    // passes, as 0xFB & 0xE0 = 0xE0.
    if (mime == "audio/mpeg") return starts({'I', 'D', '3'}) || (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
    return false;
  }

  std::string readSounds(BundleData& out) {
    static const json none;
    auto it = doc_.find("extras");
    std::vector<extras::SoundRef> refs;
    std::string e = extras::readRootExtras(it == doc_.end() ? none : *it, refs);
    if (!e.empty()) return e;
    if (refs.size() > limits::kMaxElements) return "bundle has more than " + std::to_string(limits::kMaxElements) + " sounds";
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const extras::SoundRef& ref = refs[i];
      const std::string where = named("sound", ref.name, i);
      if (std::size_t(ref.bufferView) >= m_.bufferViews.size()) return where + " refers to a buffer view that does not exist";
      const gltf::BufferView& bv = m_.bufferViews[std::size_t(ref.bufferView)];
      const gltf::Buffer& buffer = m_.buffers[std::size_t(bv.buffer)];
      if (bv.byteOffset > buffer.data.size() || bv.byteLength > buffer.data.size() - bv.byteOffset) {
        return where + ": its buffer view lies outside its buffer";
      }
      // Views used by several sounds are counted each time, because each sound gets its own copy
      // of the bytes. The limit is tested before the copy is made.
      total += bv.byteLength;
      if (total > limits::kMaxEmbeddedBytes) return "sounds together are larger than the limit of " + std::to_string(limits::kMaxEmbeddedBytes) + " bytes";
      Sound sound;
      sound.name = ref.name.empty() ? "Sound " + std::to_string(i) : ref.name;
      sound.mimeType = ref.mimeType;
      auto begin = buffer.data.begin() + std::ptrdiff_t(bv.byteOffset);
      sound.bytes.assign(begin, begin + std::ptrdiff_t(bv.byteLength));
      if (!signatureFits(sound.mimeType, sound.bytes)) return where + " does not hold " + sound.mimeType + " data";
      out.sounds.push_back(std::move(sound));
    }
    return {};
  }

  // Makes one output texture per glTF image, not per glTF texture. A position in out.textures is
  // therefore an image number, which readMaterials() takes into account.
  std::string readTextures(BundleData& out) {
    for (std::size_t i = 0; i < m_.images.size(); ++i) {
      const gltf::Image& image = m_.images[i];
      const std::string where = named("image", image.name, i);
      if (image.mimeType != "image/png" && image.mimeType != "image/jpeg") {
        return where + " has MIME type " + clip(image.mimeType) + " (only image/png and image/jpeg)";
      }
      // The span was resolved by readModel(), so it can be read directly. The bytes are copied
      // below, which makes the result independent of the file.
      if (!signatureFits(image.mimeType, image.image)) return where + " does not hold " + image.mimeType + " data";
      Texture texture;
      texture.name = image.name.empty() ? "Texture " + std::to_string(i) : image.name;
      texture.mimeType = image.mimeType;
      texture.bytes.assign(image.image.begin(), image.image.end());
      out.textures.push_back(std::move(texture));
    }
    return {};
  }

  std::string readMaterials(BundleData& out) {
    for (std::size_t i = 0; i < m_.materials.size(); ++i) {
      const gltf::Material& src = m_.materials[i];
      const std::string where = named("material", src.name, i);
      Material mat;
      mat.name = src.name.empty() ? "Material " + std::to_string(i) : src.name;
      const auto& factor = src.pbrMetallicRoughness.baseColorFactor;
      if (factor.size() != 4) return where + ": baseColorFactor must have 4 values";
      for (std::size_t k = 0; k < 4; ++k) {
        // The negated form also refuses a NaN, for which both comparisons are false.
        if (!(factor[k] >= 0.0 && factor[k] <= 1.0)) return where + ": baseColorFactor values must be from 0 to 1";
        mat.baseColorFactor[k] = float(factor[k]);
      }
      int texture = src.pbrMetallicRoughness.baseColorTexture.index;
      if (texture >= 0) {
        if (std::size_t(texture) >= m_.textures.size()) return where + " refers to texture " + std::to_string(texture) + ", which does not exist";
        int source = m_.textures[std::size_t(texture)].source;
        if (source >= 0 && std::size_t(source) >= m_.images.size()) {
          return "texture " + std::to_string(texture) + " refers to image " + std::to_string(source) + ", which does not exist";
        }
        // Skips the glTF texture and stores its image number, which is the index into
        // out.textures. If texture 5 has source 2, the material gets 2. A texture without a source
        // gives -1, the same as no image.
        mat.baseColorTexture = source;
      }
      if (src.alphaMode == "OPAQUE") mat.alphaMode = AlphaMode::opaque;
      else if (src.alphaMode == "MASK") mat.alphaMode = AlphaMode::mask;
      else if (src.alphaMode == "BLEND") mat.alphaMode = AlphaMode::blend;
      else return where + ": alphaMode " + clip(src.alphaMode) + " is not OPAQUE, MASK or BLEND";
      if (!(src.alphaCutoff >= 0.0 && src.alphaCutoff <= 1.0)) return where + ": alphaCutoff must be from 0 to 1";
      mat.alphaCutoff = float(src.alphaCutoff);
      mat.doubleSided = src.doubleSided;
      std::string e = extras::readMaterialExtras(extrasOf("materials", i), where, mat.shader);
      if (!e.empty()) return e;
      out.materials.push_back(std::move(mat));
    }
    return {};
  }

  // Copies the geometry into float arrays and 32-bit indices whatever the storage types were. The
  // two counters run across all meshes, so the limits hold for the bundle as a whole.
  std::string readMeshes(BundleData& out) {
    std::size_t vertices = 0;
    std::size_t indices = 0;
    // Positions and normals have to be floats, whereas texture coordinates and colours may also be
    // normalized unsigned integers. Colours come as RGB or RGBA.
    const Expect vec3Float{{gltf::kVec3}, {gltf::kFloat}};
    const Expect uvs{{gltf::kVec2},
                     {gltf::kFloat, gltf::kUnsignedByte, gltf::kUnsignedShort}};
    const Expect colors{{gltf::kVec3, gltf::kVec4},
                        {gltf::kFloat, gltf::kUnsignedByte, gltf::kUnsignedShort}};
    const Expect indexKinds{{gltf::kScalar},
                            {gltf::kUnsignedByte, gltf::kUnsignedShort, gltf::kUnsignedInt},
                            true};
    for (std::size_t mi = 0; mi < m_.meshes.size(); ++mi) {
      const gltf::Mesh& src = m_.meshes[mi];
      Mesh mesh;
      mesh.name = src.name.empty() ? "Mesh " + std::to_string(mi) : src.name;
      for (std::size_t pi = 0; pi < src.primitives.size(); ++pi) {
        const gltf::Primitive& p = src.primitives[pi];
        const std::string where = named("mesh", src.name, mi) + " primitive " + std::to_string(pi);
        if (p.mode != gltf::kTriangles) return where + ": mode " + std::to_string(p.mode) + " is not triangles";
        if (p.material >= 0 && std::size_t(p.material) >= m_.materials.size()) {
          return where + " refers to material " + std::to_string(p.material) + ", which does not exist";
        }
        auto attribute = [&](const char* name) {
          auto it = p.attributes.find(name);
          return it == p.attributes.end() ? -1 : it->second;
        };
        if (attribute("POSITION") < 0) return where + " has no POSITION";
        View pos;
        std::string e = view(attribute("POSITION"), where + " POSITION", vec3Float, pos);
        if (!e.empty()) return e;
        // The comparison uses the room that is left, so no sum can overflow, and the subtraction
        // cannot go below zero because vertices passed this same test before. With a limit of 100
        // and 70 used, a primitive of 40 fails as 40 > 30.
        if (pos.count > limits::kMaxVertices - vertices) {
          return where + " brings the vertex count past the limit of " + std::to_string(limits::kMaxVertices);
        }
        vertices += pos.count;
        Primitive prim;
        prim.material = p.material;
        prim.positions.resize(pos.count);
        for (std::size_t i = 0; i < pos.count; ++i) {
          for (int c = 0; c < 3; ++c) {
            float v = pos.get(i, c);
            if (!std::isfinite(v)) return where + " POSITION has a value that is not a finite number";
            prim.positions[i][std::size_t(c)] = v;
          }
        }
        // Reads an attribute that may be missing, in which case target stays empty and the result
        // is still a success. When present, it must have exactly one value per position, so that
        // all filled arrays share one vertex numbering. The size is the width of the output, which
        // can exceed that of the source.
        auto optional = [&](const char* name, const Expect& expect, int size, auto& target) -> std::string {
          if (attribute(name) < 0) return {};
          View v;
          std::string err = view(attribute(name), where + " " + name, expect, v);
          if (!err.empty()) return err;
          if (v.count != pos.count) return where + " " + name + " has " + std::to_string(v.count) + " values for " + std::to_string(pos.count) + " vertices";
          target.resize(v.count);
          for (std::size_t i = 0; i < v.count; ++i) {
            for (int c = 0; c < size; ++c) {
              float x = c < v.components ? v.get(i, c) : 1.0f;  // RGB colours get alpha 1
              if (!std::isfinite(x)) return where + " " + name + " has a value that is not a finite number";
              target[i][std::size_t(c)] = x;
            }
          }
          return {};
        };
        if (!(e = optional("NORMAL", vec3Float, 3, prim.normals)).empty()) return e;
        if (!(e = optional("TEXCOORD_0", uvs, 2, prim.uvs)).empty()) return e;
        if (!(e = optional("COLOR_0", colors, 4, prim.colors)).empty()) return e;
        if (p.indices >= 0) {
          View idx;
          if (!(e = view(p.indices, where + " indices", indexKinds, idx)).empty()) return e;
          // The limit and the remainder are tested on the count alone, before memory is reserved
          // for the indices.
          if (idx.count % 3 != 0) return where + " has " + std::to_string(idx.count) + " indices, not a whole number of triangles";
          if (idx.count > limits::kMaxIndices - indices) return where + " brings the index count past the limit";
          indices += idx.count;
          prim.indices.resize(idx.count);
          for (std::size_t i = 0; i < idx.count; ++i) {
            std::uint32_t v = idx.index(i);
            // With 4 vertices, indices 0 to 3 are accepted and 4 is refused, so users of the mesh
            // may look up positions without testing.
            if (v >= pos.count) {
              return where + " has index " + std::to_string(v) + " past its " + std::to_string(pos.count) + " vertices";
            }
            prim.indices[i] = v;
          }
        } else {
          // Without indices, the vertices are taken three at a time in their order. Numbering them
          // 0, 1, 2 and so on makes the primitive look like an indexed one: 6 vertices give the
          // indices 0 to 5 and two triangles. They count towards the index limit like stored ones.
          if (pos.count % 3 != 0) return where + " has " + std::to_string(pos.count) + " vertices, not a whole number of triangles";
          if (pos.count > limits::kMaxIndices - indices) return where + " brings the index count past the limit";
          indices += pos.count;
          prim.indices.resize(pos.count);
          for (std::size_t i = 0; i < pos.count; ++i) prim.indices[i] = std::uint32_t(i);
        }
        mesh.primitives.push_back(std::move(prim));
      }
      out.meshes.push_back(std::move(mesh));
    }
    return {};
  }

  // Joins each channel with its sampler, so that the output has times and values together; two
  // channels on one sampler get a copy each. As keys counts per channel, such sharing counts twice
  // against the limit.
  std::string readAnimations(BundleData& out) {
    std::size_t keys = 0;
    const Expect times{{gltf::kScalar}, {gltf::kFloat}};
    const Expect vec3{{gltf::kVec3}, {gltf::kFloat}};
    const Expect quat{{gltf::kVec4},
                      {gltf::kFloat, gltf::kByte, gltf::kUnsignedByte,
                       gltf::kShort, gltf::kUnsignedShort}};
    for (std::size_t ai = 0; ai < m_.animations.size(); ++ai) {
      const gltf::Animation& src = m_.animations[ai];
      const std::string where = named("animation", src.name, ai);
      Animation anim;
      anim.name = src.name.empty() ? "Animation " + std::to_string(ai) : src.name;
      for (std::size_t ci = 0; ci < src.channels.size(); ++ci) {
        const gltf::AnimationChannel& ch = src.channels[ci];
        const std::string at = where + " channel " + std::to_string(ci);
        // Channels without a node arrive as -1 and are refused. readControllers() relies on this
        // when it uses the node number as an index.
        if (ch.target_node < 0 || std::size_t(ch.target_node) >= m_.nodes.size()) return at + " targets no existing node";
        AnimationChannel channel;
        channel.node = ch.target_node;
        // Width is the number of floats per key: 3 for translation and scale, 4 for a rotation
        // quaternion. It also chooses the kinds accepted below, since rotations may be stored as
        // normalized integers.
        int width = 3;
        if (ch.target_path == "translation") channel.path = AnimationPath::translation;
        else if (ch.target_path == "scale") channel.path = AnimationPath::scale;
        else if (ch.target_path == "rotation") channel.path = AnimationPath::rotation, width = 4;
        else return at + ": path " + clip(ch.target_path) + " is not supported (translation, rotation, scale)";
        if (ch.sampler < 0 || std::size_t(ch.sampler) >= src.samplers.size()) return at + " refers to a sampler that does not exist";
        const gltf::AnimationSampler& s = src.samplers[std::size_t(ch.sampler)];
        if (s.interpolation == "LINEAR") channel.interpolation = Interpolation::linear;
        else if (s.interpolation == "STEP") channel.interpolation = Interpolation::step;
        else return at + ": interpolation " + clip(s.interpolation) + " is not supported (LINEAR, STEP)";
        View in, outv;
        std::string e = view(s.input, at + " input", times, in);
        if (e.empty()) e = view(s.output, at + " output", width == 4 ? quat : vec3, outv);
        if (!e.empty()) return e;
        // Equal counts are right for LINEAR and STEP, which have one value per key. Cubic splines
        // would have three, but that interpolation has been refused above.
        if (outv.count != in.count) return at + " has " + std::to_string(outv.count) + " values for " + std::to_string(in.count) + " key times";
        if (in.count > limits::kMaxKeyframes - keys) return at + " brings the key count past the limit of " + std::to_string(limits::kMaxKeyframes);
        keys += in.count;
        channel.times.resize(in.count);
        for (std::size_t i = 0; i < in.count; ++i) {
          float t = in.get(i, 0);
          if (!std::isfinite(t) || t < 0.0f) return at + " has a key time that is negative or not a number";
          // Times have to increase strictly, so neighbouring keys have a distance above zero to
          // divide by when values are interpolated. The same rule makes the last time the largest.
          if (i > 0 && !(t > channel.times[i - 1])) return at + " has key times that do not increase";
          channel.times[i] = t;
        }
        channel.values.resize(in.count * std::size_t(width));
        for (std::size_t i = 0; i < in.count; ++i) {
          for (int c = 0; c < width; ++c) {
            float v = outv.get(i, c);
            if (!std::isfinite(v)) return at + " has a value that is not a finite number";
            // Values lie flat, one key after the other: for a rotation, key 2 takes places 8 to
            // 11.
            channel.values[i * std::size_t(width) + std::size_t(c)] = v;
          }
        }
        // back() is valid because view() refuses an accessor without elements. The duration grows
        // to the latest key among the channels.
        anim.duration = std::max(anim.duration, channel.times.back());
        anim.channels.push_back(std::move(channel));
      }
      std::string e = extras::readAnimationExtras(extrasOf("animations", ai), where, anim.wrapMode);
      if (!e.empty()) return e;
      out.animations.push_back(std::move(anim));
    }
    return {};
  }

  // Fills in the transform from either form of a node. Parts that the file leaves out keep the
  // values that TemplateNode starts with.
  static std::string transformOf(const gltf::Node& node, const std::string& where, TemplateNode& out) {
    if (node.matrix.size() == 16) return decompose(node.matrix, where, out);
    for (std::size_t k = 0; k < node.translation.size() && k < 3; ++k) out.translation[k] = float(node.translation[k]);
    for (std::size_t k = 0; k < node.scale.size() && k < 3; ++k) out.scale[k] = float(node.scale[k]);
    if (node.rotation.size() == 4) {
      double len = std::sqrt(node.rotation[0] * node.rotation[0] + node.rotation[1] * node.rotation[1] +
                             node.rotation[2] * node.rotation[2] + node.rotation[3] * node.rotation[3]);
      // A quaternion is scaled to length 1, so slightly inexact input is accepted: (0, 0, 2, 2)
      // has length 2.83 and becomes (0, 0, 0.707, 0.707). One of almost no length has no direction
      // to keep and would divide by about zero.
      if (!(len > 1e-6)) return where + ": rotation is not a unit quaternion";
      for (std::size_t k = 0; k < 4; ++k) out.rotation[k] = float(node.rotation[k] / len);
    }
    // The doubles were finite when checked, but float reaches only to about 3.4e38, so a
    // translation of 1e39 is caught here after the conversion.
    for (float v : out.translation) if (!std::isfinite(v)) return where + ": translation is not finite";
    for (float v : out.scale) if (!std::isfinite(v)) return where + ": scale is not finite";
    return {};
  }

  // Splits a column-major affine matrix into translation, rotation and scale.
  static std::string decompose(const std::vector<double>& m, const std::string& where, TemplateNode& out) {
    // Elements 3, 7, 11 and 15 are the bottom row in column-major order and have to be 0, 0, 0, 1.
    // Anything else would be a projection, which translation, rotation and scale cannot express.
    if (std::fabs(m[3]) > 1e-6 || std::fabs(m[7]) > 1e-6 || std::fabs(m[11]) > 1e-6 || std::fabs(m[15] - 1.0) > 1e-6) {
      return where + ": matrix is not an affine transform";
    }
    out.translation = {float(m[12]), float(m[13]), float(m[14])};
    double col[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    double s[3];
    // The scale along an axis is the length of its column, because a rotation leaves lengths as
    // they are. These lengths are positive, so a mirrored matrix needs the step with the
    // determinant below.
    for (int c = 0; c < 3; ++c) s[c] = std::sqrt(col[c][0] * col[c][0] + col[c][1] * col[c][1] + col[c][2] * col[c][2]);
    double det = col[0][0] * (col[1][1] * col[2][2] - col[2][1] * col[1][2]) -
                 col[1][0] * (col[0][1] * col[2][2] - col[2][1] * col[0][2]) +
                 col[2][0] * (col[0][1] * col[1][2] - col[1][1] * col[0][2]);
    // A negative determinant means mirroring, which a quaternion cannot hold, so one sign goes
    // into the x scale. For diag(2, -3, 4) the scale becomes (-2, 3, 4) and the rest is diag(-1,
    // -1, 1), a half turn about z; multiplied together they give the matrix back.
    if (det < 0) s[0] = -s[0];
    out.scale = {float(s[0]), float(s[1]), float(s[2])};
    // A flattened axis leaves no direction to recover and would divide by zero below. The scale
    // and translation are kept, the rotation stays as it was in out, and the node is accepted.
    if (std::fabs(s[0]) < 1e-12 || std::fabs(s[1]) < 1e-12 || std::fabs(s[2]) < 1e-12) return {};
    // r[row][column] of the pure rotation.
    double r[3][3];
    for (int c = 0; c < 3; ++c) {
      for (int row = 0; row < 3; ++row) r[row][c] = col[c][row] / s[c];
    }
    double x, y, z, w;
    // Each of the four branches takes the root for a quaternion part that is known to be large,
    // and divides the others by it. Using w alone would divide by nearly zero for half turns. For
    // the identity the trace is 3, k is 0.25 and w is 1; for diag(-1, -1, 1) the last branch has k
    // = 4 and z = 1.
    double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
      double k = 0.5 / std::sqrt(trace + 1.0);
      w = 0.25 / k;
      x = (r[2][1] - r[1][2]) * k;
      y = (r[0][2] - r[2][0]) * k;
      z = (r[1][0] - r[0][1]) * k;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
      double k = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
      w = (r[2][1] - r[1][2]) / k;
      x = 0.25 * k;
      y = (r[0][1] + r[1][0]) / k;
      z = (r[0][2] + r[2][0]) / k;
    } else if (r[1][1] > r[2][2]) {
      double k = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
      w = (r[0][2] - r[2][0]) / k;
      x = (r[0][1] + r[1][0]) / k;
      y = 0.25 * k;
      z = (r[1][2] + r[2][1]) / k;
    } else {
      double k = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
      w = (r[1][0] - r[0][1]) / k;
      x = (r[0][2] + r[2][0]) / k;
      y = (r[1][2] + r[2][1]) / k;
      z = 0.25 * k;
    }
    // Normalising again removes rounding errors, and also the deviation that arises when the
    // columns were not exactly perpendicular. The negated test refuses a NaN length too.
    double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(len > 1e-9) || !std::isfinite(len)) return where + ": matrix has no usable rotation";
    out.rotation = {float(x / len), float(y / len), float(z / len), float(w / len)};
    return {};
  }

  // Makes one template per scene. A node shown by several scenes is copied into each template,
  // with its number in the file kept in sourceNode.
  std::string readTemplates(BundleData& out) {
    // Node extras are read once per node, not once per scene that shows it.
    std::vector<ObjectExtras> nodeExtras(m_.nodes.size());
    for (std::size_t i = 0; i < m_.nodes.size(); ++i) {
      std::string e = extras::readObjectExtras(extrasOf("nodes", i), named("node", m_.nodes[i].name, i),
                                               out.sounds.size(), nodeExtras[i], nullptr);
      if (!e.empty()) return e;
    }
    std::vector<extras::AnimatorExtras> animators;
    std::size_t templateNodes = 0;
    // Lists, for each node of the file, the templates that contain it. readControllers() uses this
    // to get from an animated node to the templates that it affects.
    std::vector<std::vector<int>> templatesOfNode(m_.nodes.size());
    for (std::size_t si = 0; si < m_.scenes.size(); ++si) {
      const gltf::Scene& scene = m_.scenes[si];
      const std::string where = named("scene", scene.name, si);
      Template tpl;
      tpl.name = scene.name.empty() ? "Scene " + std::to_string(si) : scene.name;
      TemplateNode root;
      root.name = tpl.name;
      extras::AnimatorExtras animator;
      std::string e = extras::readObjectExtras(extrasOf("scenes", si), where, out.sounds.size(), root.extras, &animator);
      if (!e.empty()) return e;
      // Entry 0 of each template is a root made from the scene itself, carrying its name and
      // extras. The scene's own root nodes become its children, so a template has a single root
      // even when the scene lists several.
      tpl.nodes.push_back(std::move(root));

      std::set<int> seen;
      for (int n : scene.nodes) {
        if (n < 0 || std::size_t(n) >= m_.nodes.size()) return where + " lists node " + std::to_string(n) + ", which does not exist";
        // Listed nodes must be real roots and may not repeat. As each node has at most one parent,
        // a node then occurs at most once per template.
        if (parent_[std::size_t(n)] != -1) {
          return where + " lists node " + std::to_string(n) + " as a root, but it is a child of node " + std::to_string(parent_[std::size_t(n)]);
        }
        if (!seen.insert(n).second) return where + " lists node " + std::to_string(n) + " twice";
      }
      // Depth-first in the bundle's order, parents before children.
      std::vector<std::pair<int, int>> stack;  // (node number, parent in tpl.nodes)
      // Pushing in reverse makes the stack hand the nodes out in file order. With roots 4 and 7,
      // where 4 has child 5, the template holds the scene root, 4, 5 and 7 at places 0 to 3, with
      // 0, 1 and 0 as the parents of the last three.
      for (auto it = scene.nodes.rbegin(); it != scene.nodes.rend(); ++it) stack.emplace_back(*it, 0);
      while (!stack.empty()) {
        auto [n, parent] = stack.back();
        stack.pop_back();
        // The count runs across all scenes, because many scenes showing the same large tree would
        // otherwise multiply it. The roots made from scenes are not counted.
        if (++templateNodes > limits::kMaxTemplateNodes) {
          return "templates together have more than " + std::to_string(limits::kMaxTemplateNodes) + " nodes";
        }
        // The template is added to out.templates only after the walk, so the current size is
        // already its future index.
        templatesOfNode[std::size_t(n)].push_back(int(out.templates.size()));
        const gltf::Node& src = m_.nodes[std::size_t(n)];
        TemplateNode node;
        node.name = src.name.empty() ? "Node " + std::to_string(n) : src.name;
        node.mesh = src.mesh;
        node.parent = parent;
        node.sourceNode = n;
        node.extras = nodeExtras[std::size_t(n)];
        if (!(e = transformOf(src, named("node", src.name, std::size_t(n)), node)).empty()) return e;
        // Nodes refer to each other by index and not by pointer, as tpl.nodes may move its storage
        // when it grows. The parent is already in the list, since a child is pushed to the stack
        // after its parent got an index.
        const int index = int(tpl.nodes.size());
        tpl.nodes[std::size_t(parent)].children.push_back(index);
        tpl.nodes.push_back(std::move(node));
        for (auto c = src.children.rbegin(); c != src.children.rend(); ++c) stack.emplace_back(*c, index);
      }

      tpl.controller = -1;
      // The three lists of scenes, animators and out.templates grow together, so readControllers()
      // can use one index for all of them.
      animators.push_back(std::move(animator));
      out.templates.push_back(std::move(tpl));
    }
    return readControllers(out, templatesOfNode, animators);
  }

  // The clips of each template are the animations that move one of its nodes, in bundle order.
  std::string readControllers(BundleData& out, const std::vector<std::vector<int>>& templatesOfNode,
                              const std::vector<extras::AnimatorExtras>& animators) {
    std::vector<std::vector<int>> clips(out.templates.size());
    std::vector<int> lastAnimation(out.templates.size(), -1);
    for (std::size_t ai = 0; ai < out.animations.size(); ++ai) {
      for (const AnimationChannel& ch : out.animations[ai].channels) {
        for (int t : templatesOfNode[std::size_t(ch.node)]) {
          // An animation often has several channels on the same template, but should appear there
          // as one clip. As ai just increases, remembering the last animation added per template
          // is enough to skip repeats.
          if (lastAnimation[std::size_t(t)] == int(ai)) continue;
          lastAnimation[std::size_t(t)] = int(ai);
          clips[std::size_t(t)].push_back(int(ai));
        }
      }
    }
    for (std::size_t ti = 0; ti < out.templates.size(); ++ti) {
      Template& tpl = out.templates[ti];
      const extras::AnimatorExtras& animator = animators[ti];
      const std::string where = named("scene", m_.scenes[ti].name, ti);
      AnimatorController controller;
      controller.name = tpl.name;
      controller.templateIndex = int(ti);
      controller.clips = std::move(clips[ti]);
      // Returns an index into out.animations, not a position in the clip list. If several clips
      // share a name, the first in bundle order wins.
      auto clipNamed = [&](const std::string& name) {
        for (int c : controller.clips) {
          if (out.animations[std::size_t(c)].name == name) return c;
        }
        return -1;
      };
      // A default state named in the extras must be a clip that moves this scene, so a scene
      // without clips refuses any name. Without one, the first clip in bundle order is used.
      if (animator.defaultState) {
        if (clipNamed(*animator.defaultState) < 0) {
          return where + ": extras.qiro.animator.defaultState names no clip of this scene: '" + clip(*animator.defaultState) + "'";
        }
        controller.defaultState = *animator.defaultState;
      } else if (!controller.clips.empty()) {
        controller.defaultState = out.animations[std::size_t(controller.clips.front())].name;
      }
      for (const auto& [trigger, name] : animator.triggers) {
        int c = clipNamed(name);
        if (c < 0) return where + ": extras.qiro.animator.triggers." + clip(trigger) + " names no clip of this scene: '" + clip(name) + "'";
        controller.triggers[trigger] = c;
      }
      // A template without clips gets no controller and keeps -1. Nothing is lost by this, because
      // a default state or trigger without clips has been refused above. The index is taken before
      // the push, when the size equals the new controller's place.
      if (!controller.clips.empty()) {
        tpl.controller = int(out.controllers.size());
        out.controllers.push_back(std::move(controller));
      }
    }
    return {};
  }

  const gltf::Model& m_;
  const json& doc_;
  // Both are filled by checkNodes(). In parent_, -1 marks a root; in depth_, roots are 1.
  std::vector<int> parent_;
  std::vector<std::size_t> depth_;
};

LoadResult refuse(std::string error) {
  LoadResult r;
  r.error = std::move(error);
  return r;
}

}  // namespace

// Runs the stages in order and stops at the first error, without logging. The document and the
// model are locals, and the spans of the model end with them, which is why Builder copies picture
// and sound bytes into the result.
LoadResult loadQuiet(std::span<const std::uint8_t> bytes) {
  try {
    Container container;
    std::string error = readContainer(bytes, container);
    if (!error.empty()) return refuse(error);
    // Has to come before the parser, as its purpose is to keep text that nests too deeply away
    // from it.
    if (!(error = checkDepth(container.json)).empty()) return refuse(error);
    json doc;
    try {
      // A syntax error is caught separately to give it a message of its own; other exceptions
      // reach the handlers at the end.
      doc = json::parse(container.json.begin(), container.json.end());
    } catch (const json::parse_error& e) {
      return refuse(std::string("JSON chunk is not valid JSON: ") + e.what());
    }
    if (!(error = checkDocument(doc)).empty()) return refuse(error);

    gltf::Model model;
    if (!(error = gltf::readModel(doc, container.bin, model)).empty()) return refuse(error);
    LoadResult result;
    // The value is created before Builder fills it in place. If build() fails, the half-filled
    // result is dropped and refuse() returns a new one that holds the error alone.
    result.value.emplace();
    error = Builder(model, doc).build(*result.value);
    if (!error.empty()) return refuse(error);
    return result;
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the general one, because std::bad_alloc derives from
    // std::exception and would otherwise be caught there.
    return refuse("not enough memory to read the bundle");
  } catch (const std::exception& e) {
    return refuse(std::string("bundle could not be read: ") + e.what());
  }
}

// Does the same as loadQuiet() and also writes one log line when the bundle is refused. The source
// is used in that line alone and may be empty; the caller still gets the error in the result.
LoadResult load(std::span<const std::uint8_t> bytes, std::string_view source) {
  LoadResult r = loadQuiet(bytes);
  if (!r) {
    std::string line = "content bundle refused";
    if (!source.empty()) line += " (" + std::string(source) + ")";
    platform::log::error(line + ": " + r.error);
  }
  return r;
}

}  // namespace platform::bundles
