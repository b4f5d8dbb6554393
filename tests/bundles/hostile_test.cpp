/*
 * Feeds damaged bundles to the loader and checks that it answers with an error instead of
 * crashing. Apart from the empty file, the inputs start from two valid bundles written in memory,
 * which are then cut, patched at a byte offset, or rebuilt with changed JSON or BIN data. A table
 * of cases ties each kind of damage to a piece of the expected message. Two further tests make
 * seeded pseudo-random changes, where reading the file successfully is also a valid outcome. Log
 * output is captured throughout, because a refusal is expected to be logged as an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "platform/bundles/bundle_loader.h"
#include "platform/bundles/bundle_writer.h"
#include "tests/bundles/glb_edit.h"
#include "tests/bundles/test_support.h"
#include "tools/qiro-bundle/samples.h"

namespace {

using namespace platform::bundles;
using bundles_test::Bytes;
using nlohmann::json;

// Writes the sample once and hands out a copy on each call, so a case can change its bytes without
// affecting the next one.
Bytes good() {
  static const Bytes bytes = write(bundle_tool::animatedModel()).value.value();
  return bytes;
}

// A second base file, for the cases that need an existing images[0] to change.
Bytes goodTextures() {
  static const Bytes bytes = write(bundle_tool::texturesOnly()).value.value();
  return bytes;
}

Bytes truncated(std::size_t length) {
  Bytes b = good();
  // The minimum keeps resize from growing the file: a length beyond the end returns it whole
  // instead of padding it with zeros.
  b.resize(std::min(length, b.size()));
  return b;
}

// Byte offset in the BIN chunk where accessor `index` starts.
std::size_t accessorStart(const json& doc, int index) {
  // An accessor lies inside a buffer view, so its start is the sum of both offsets: a view at 96
  // and an accessor at 12 give 108. Either byteOffset may be absent and then counts as 0. The
  // other fields must exist, because operator[] on a const json cannot add a missing key.
  const json& a = doc["accessors"][index];
  const json& v = doc["bufferViews"][a["bufferView"].get<int>()];
  return v.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0});
}

// Looks the accessor up through the first primitive of the first mesh, so the cases do not depend
// on the order in which the writer places accessors.
int indicesAccessor(const json& doc) { return doc["meshes"][0]["primitives"][0]["indices"].get<int>(); }
int positionAccessor(const json& doc) { return doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<int>(); }

// Short form for cases based on good(); those that start from goodTextures() call the two-argument
// function in bundles_test.
Bytes editJson(const std::function<void(json&)>& edit) { return bundles_test::editJson(good(), edit); }

struct HostileCase {
  const char* name;
  // Builds the input only when the case runs, so a table entry holds no file bytes and an
  // exception while building falls under that case's trace.
  std::function<Bytes()> make;
  const char* error;  // a part of the refusal text
};

// Every case must be refused with its own reason and one log line, and none may crash.
TEST(HostileBundles, AreRefusedWithAClearErrorAndOneLogLine) {
  // Raw patches use fixed header offsets: 4 is the version, 8 the total length and 12 the JSON
  // chunk length, while a chunk's type sits 4 bytes after its length. Cases made through the JSON
  // or BIN helpers have correct chunk lengths, so the loader gets past the container checks and
  // must find the damage in the content. The expected text names the specific reason, so a file
  // refused for something else fails the test.
  const std::vector<HostileCase> cases = {
      {"empty file", [] { return Bytes{}; }, "too short for a glTF binary header"},
      {"cut inside the header", [] { return truncated(11); }, "too short"},
      {"cut after the header", [] { return truncated(12); }, "truncated"},
      {"cut inside the JSON chunk header", [] { return truncated(19); }, "truncated"},
      {"cut in the JSON", [] { return truncated(200); }, "truncated"},
      {"cut in the middle", [] { return truncated(good().size() / 2); }, "truncated"},
      {"cut one byte short", [] { return truncated(good().size() - 1); }, "truncated"},
      {"flipped magic", [] { Bytes b = good(); b[0] ^= 0x20; return b; }, "bad magic"},
      {"version 1", [] { return bundles_test::set32(good(), 4, 1); }, "version 1 is not supported"},
      {"header length past the end", [] { return bundles_test::set32(good(), 8, std::uint32_t(good().size() + 4)); }, "truncated"},
      {"bytes after the end", [] { Bytes b = good(); b.insert(b.end(), 8, 0); return b; }, "past the length in its header"},
      {"JSON chunk length past the end", [] { return bundles_test::set32(good(), 12, 0xFFFFFFF0u); }, "JSON chunk length 4294967280 runs past"},
      {"BIN chunk length past the end",
       [] { Bytes b = good(); return bundles_test::set32(b, bundles_test::binChunkOffset(b), 0x7FFFFFF0u); }, "BIN chunk length"},
      {"second chunk not BIN",
       [] { Bytes b = good(); return bundles_test::set32(b, bundles_test::binChunkOffset(b) + 4, 0x12345678u); }, "not a BIN chunk"},
      {"JSON that is not JSON", [] { return bundles_test::withJsonText(good(), "this is not json {"); }, "not valid JSON"},
      {"JSON that is a list", [] { return bundles_test::withJsonText(good(), "[1, 2, 3]"); }, "not a JSON object"},
      {"deeply nested JSON",
       [] { return bundles_test::withJsonText(good(), "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}"); },
       "nests deeper than 64"},
      {"accessor offset out of range", [] { return editJson([](json& d) { d["accessors"][0]["byteOffset"] = 1000000; }); },
       "out of bounds"},
      {"absurd accessor count", [] { return editJson([](json& d) { d["accessors"][0]["count"] = 4000000000u; }); }, "out of bounds"},
      {"buffer view past its buffer", [] { return editJson([](json& d) { d["bufferViews"][0]["byteLength"] = 1000000000; }); },
       "lies outside buffer 0"},
      {"buffer view of a missing buffer", [] { return editJson([](json& d) { d["bufferViews"][0]["buffer"] = 3; }); },
       "does not exist"},
      {"index past the vertices",
       [] {
         return bundles_test::editBin(good(), [](const json& d, Bytes& bin) {
           // Indices are little-endian, so 999 = 0x03E7 is stored as E7 03. With 24 vertices the
           // highest valid index is 23.
           std::size_t at = accessorStart(d, indicesAccessor(d));
           bin[at] = 0xE7;  // 999 as the first 16-bit index
           bin[at + 1] = 0x03;
         });
       },
       "has index 999 past its 24 vertices"},
      {"position that is not a number",
       [] {
         return bundles_test::editBin(good(), [](const json& d, Bytes& bin) {
           const std::uint32_t nan = 0x7FC00000u;
           // Copies the bit pattern of a NaN over the first component of the first position. JSON
           // has no way to write NaN, so this has to be done in the BIN data.
           std::memcpy(&bin[accessorStart(d, positionAccessor(d))], &nan, 4);
         });
       },
       "not a finite number"},
      {"external buffer uri", [] { return editJson([](json& d) { d["buffers"][0]["uri"] = "../../../etc/passwd"; }); },
       "refers to an external file (../../../etc/passwd)"},
      {"external image uri",
       [] { return bundles_test::editJson(goodTextures(), [](json& d) {
              // Without this the image would have two sources, and the refusal might not be about
              // the uri.
              d["images"][0].erase("bufferView");
              d["images"][0]["uri"] = "file:///etc/shadow";
            }); },
       "images[0] refers to an external file"},
      {"image of another type", [] { return bundles_test::editJson(goodTextures(), [](json& d) { d["images"][0]["mimeType"] = "image/gif"; }); },
       "only image/png and image/jpeg"},
      {"node cycle", [] { return editJson([](json& d) { d["nodes"][1]["children"] = {0}; }); }, "part of a node cycle"},
      {"node its own child", [] { return editJson([](json& d) { d["nodes"][2]["children"] = {2}; }); }, "is its own child"},
      {"node with two parents", [] { return editJson([](json& d) { d["nodes"][2]["children"] = {1}; }); }, "has two parents"},
      {"scene root that is a child", [] { return editJson([](json& d) { d["scenes"][0]["nodes"].push_back(1); }); },
       "is a child of node 0"},
      {"scene lists a missing node", [] { return editJson([](json& d) { d["scenes"][0]["nodes"].push_back(40); }); },
       "lists node 40, which does not exist"},
      {"child that does not exist", [] { return editJson([](json& d) { d["nodes"][0]["children"].push_back(77); }); },
       "has child 77, which does not exist"},
      {"deep node chain",
       [] {
         return editJson([](json& d) {
           // The size is read before the push, so it equals the new node's own index and adding 1
           // points at the node to come. The good file has 3 nodes: the first link is node 3 with
           // child 4, and the last is node 1102 with child 1103.
           for (int i = 0; i < 1100; ++i) d["nodes"].push_back({{"name", "link"}, {"children", {int(d["nodes"].size()) + 1}}});
           // Node 1103 ends the chain, so that the last link's child exists and depth is the only
           // thing wrong.
           d["nodes"].push_back({{"name", "last"}});
           // Makes the chain reachable from the scene; from node 3 down it is 1101 nodes long,
           // past the limit of 1024.
           d["scenes"][0]["nodes"].push_back(3);
         });
       },
       "deeper than 1024 levels"},
      {"too many nodes",
       [] { return editJson([](json& d) { for (int i = 0; i < 70000; ++i) d["nodes"].push_back(json::object()); }); },
       "nodes has 70003 entries, more than the limit of 65536"},
      {"mesh index out of range", [] { return editJson([](json& d) { d["nodes"][0]["mesh"] = 9; }); }, "refers to mesh 9"},
      {"mesh index as text", [] { return editJson([](json& d) { d["nodes"][0]["mesh"] = "0"; }); }, "nodes[0].mesh must be an index"},
      {"lines instead of triangles", [] { return editJson([](json& d) { d["meshes"][0]["primitives"][0]["mode"] = 1; }); },
       "mode 1 is not triangles"},
      {"sparse accessor",
       [] { return editJson([](json& d) {
              d["accessors"][0]["sparse"] = {{"count", 1}, {"indices", {{"bufferView", 0}, {"componentType", 5123}}}, {"values", {{"bufferView", 0}}}};
            }); },
       "is sparse"},
      {"required extension", [] { return editJson([](json& d) { d["extensionsRequired"] = {"KHR_draco_mesh_compression"}; }); },
       "requires the glTF extension KHR_draco_mesh_compression"},
      {"key times of the wrong kind",
       [] { return editJson([](json& d) { d["animations"][0]["samplers"][0]["input"] = positionAccessor(d); }); },
       "type that does not fit"},
      {"cubic spline keys", [] { return editJson([](json& d) { d["animations"][0]["samplers"][0]["interpolation"] = "CUBICSPLINE"; }); },
       "interpolation CUBICSPLINE is not supported"},
      {"animation of a missing node", [] { return editJson([](json& d) { d["animations"][0]["channels"][0]["target"]["node"] = 50; }); },
       "targets no existing node"},
      {"morph weights", [] { return editJson([](json& d) { d["animations"][0]["channels"][0]["target"]["path"] = "weights"; }); },
       "path weights is not supported"},
      {"scenes sharing a large tree",
       [] {
         return editJson([](json& d) {
           json children = json::array();
           for (int i = 0; i < 1000; ++i) {
             // The hub will be node 3, since it is pushed after this loop, so its children are
             // numbered 4 to 1003.
             children.push_back(int(d["nodes"].size()) + 1 + i);
           }
           d["nodes"].push_back({{"name", "hub"}, {"children", children}});
           for (int i = 0; i < 1000; ++i) d["nodes"].push_back({{"name", "leaf"}});
           // Each scene reaches the hub and its 1000 leaves, so 300 scenes come to 300 * 1001 =
           // 300300 nodes, above 262144. The file itself has only 1004 nodes, far below the limit
           // on entries, so the expansion per scene is what must be counted.
           for (int i = 0; i < 300; ++i) d["scenes"].push_back({{"nodes", {3}}});
         });
       },
       "templates together have more than 262144 nodes"},
      {"many images on one large view",
       [] {
         return editJson([](json& d) {
           // With no byteOffset the view starts at 0, and so it covers the whole of buffer 0 and
           // is itself valid.
           d["bufferViews"].push_back({{"buffer", 0}, {"byteLength", d["buffers"][0]["byteLength"]}});
           const int view = int(d["bufferViews"].size()) - 1;
           // The entries share the same bytes, so the file grows only by their JSON text, while
           // the sum of the image sizes grows by the whole buffer each time. The limit has to
           // apply to that sum.
           for (int i = 0; i < 30000; ++i) d["images"].push_back({{"bufferView", view}, {"mimeType", "image/png"}});
         });
       },
       "images together are larger than the limit"},
      {"many sounds on one large view",
       [] {
         return editJson([](json& d) {
           d["bufferViews"].push_back({{"buffer", 0}, {"byteLength", d["buffers"][0]["byteLength"]}});
           const int view = int(d["bufferViews"].size()) - 1;
           // Sounds have their own total and their own message, so the images case does not cover
           // them. Indexing a non-const json adds missing objects on the way, and the first
           // push_back turns a missing list into an array.
           for (int i = 0; i < 30000; ++i) d["extras"]["qiro"]["sounds"].push_back({{"bufferView", view}, {"mimeType", "audio/wav"}});
         });
       },
       "sounds together are larger than the limit"},
      {"no asset version", [] { return editJson([](json& d) { d.erase("asset"); }); }, "glTF.asset is missing"},
      {"data URI that is not base64",
       [] { return editJson([](json& d) { d["buffers"].push_back({{"byteLength", 3}, {"uri", "data:application/octet-stream,abc"}}); }); },
       "buffers[1] has a data URI that is not base64 data"},
      {"data URI with bad base64",
       [] { return editJson([](json& d) { d["buffers"].push_back({{"byteLength", 3}, {"uri", "data:application/octet-stream;base64,A*B="}}); }); },
       "buffers[1] has a data URI with bad base64 data"},
      {"data URI shorter than its byteLength",
       [] { return editJson([](json& d) { d["buffers"].push_back({{"byteLength", 4}, {"uri", "data:application/octet-stream;base64,AAAA"}}); }); },
       "buffers[1] holds 3 bytes, its byteLength says 4"},
      {"second buffer without a uri", [] { return editJson([](json& d) { d["buffers"].push_back({{"byteLength", 4}}); }); },
       "buffers[1] has no uri"},
      {"buffer longer than the BIN chunk",
       [] { return editJson([](json& d) { d["buffers"][0]["byteLength"] = d["buffers"][0]["byteLength"].get<int>() + 4; }); },
       "is larger than the BIN chunk"},
      {"accessor without a type", [] { return editJson([](json& d) { d["accessors"][0].erase("type"); }); }, "accessors[0].type is missing"},
      {"accessor of an unknown type", [] { return editJson([](json& d) { d["accessors"][0]["type"] = "VEC9"; }); },
       "accessors[0].type VEC9 is not a glTF accessor type"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the counts below from including lines of earlier cases.
    bundles_test::LogCapture log;
    LoadResult r = load(c.make(), "hostile.glb");
    // A fatal check: if a file is wrongly accepted, the test ends here and the remaining cases do
    // not run.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(log.count(platform::log::Level::error), 1u);
    // Together with the count above, this rules out extra lines of any other level.
    EXPECT_EQ(log.lines.size(), 1u);
  }
}

// Single-byte changes all over a good file: each one is either read or refused, never a crash.
TEST(HostileBundles, ByteFlipsAnywhereNeverCrash) {
  bundles_test::LogCapture log;
  const Bytes base = good();
  // A fixed seed gives the same sequence of changes on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps around at 32 bits, which is well defined and keeps the sequence the
  // same on each platform.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::size_t refused = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes b = base;
    std::size_t at = next() % b.size();
    // The new value comes from the top 8 bits of a second draw. It can equal the old byte, in
    // which case the file is unchanged and must simply load.
    b[at] = std::uint8_t(next() >> 24);
    LoadResult r = load(b);
    if (!r) {
      ++refused;
      EXPECT_FALSE(r.error.empty());
    }
  }
  // Compares totals over all rounds: a refusal without an error line, or an error logged for a
  // file that was read, makes them differ.
  EXPECT_EQ(log.count(platform::log::Level::error), refused);
  // Guards against a loop that tests nothing, for example if the loader accepted whatever it was
  // given.
  EXPECT_GT(refused, 0u);
}

// Any value of the JSON replaced by a value of another kind or size: read or refused, never a crash.
TEST(HostileBundles, JsonValuesOfAnyKindNeverCrash) {
  bundles_test::LogCapture log;
  // Covers each JSON type and the edges of common integer ranges: 2147483647 is the largest signed
  // 32-bit value, 4294967296 is one more than an unsigned 32-bit value can hold, and 1e300 is too
  // large for a float.
  const std::vector<json> replacements = {-1, 0, 1, 3, 255, 65535, 2147483647, 4294967296LL, 1e300, -0.5, "x", "",
                                          json::array(), json::array({0, 0, 0}), json::object(), nullptr, true,
                                          "data:application/octet-stream;base64,AAAA"};
  for (const Bytes& base : {good(), goodTextures()}) {
    const json original = [&] {
      json doc;
      // Uses the edit callback only to copy the parsed document out; the rebuilt file is thrown
      // away.
      bundles_test::editJson(base, [&](json& d) { doc = d; });
      return doc;
    }();
    // Every place in the document, as JSON pointers.
    std::vector<json::json_pointer> places;
    // Flattening lists only the leaves, with their paths as keys, so the objects and arrays around
    // them must be added by walking upwards.
    const json flat = original.flatten();
    for (auto it = flat.begin(); it != flat.end(); ++it) {
      json::json_pointer p(it.key());
      while (!p.empty()) {
        // A leaf at /nodes/0/mesh adds itself, /nodes/0 and /nodes. The empty pointer ends the
        // walk, so the document as a whole is not replaced. A container is added once for each
        // leaf below it, so large ones are drawn more often.
        places.push_back(p);
        p = p.parent_pointer();
      }
    }
    // Starts again for each base file, so the draws for the second do not depend on the first.
    std::uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 1500; ++i) {
      const json::json_pointer& at = places[next() % places.size()];
      const json& value = replacements[next() % replacements.size()];
      // Each round edits the untouched base, so changes do not pile up and a failure comes from a
      // single replaced value.
      LoadResult r = load(bundles_test::editJson(base, [&](json& d) { d[at] = value; }));
      // Both outcomes are allowed, but a refusal must say why.
      EXPECT_TRUE(r || !r.error.empty());
    }
  }
  // A changed file that is still read may not log a warning or a note either; only errors are
  // accepted here.
  for (const auto& line : log.lines) EXPECT_EQ(line.first, platform::log::Level::error);
}

}  // namespace
