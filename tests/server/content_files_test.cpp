/*
 * Checks how a requested path becomes a file of the content folder, first on the path resolver and
 * the type lookup alone, then over HTTP against a running server. The resolver tells malformed
 * paths, links that lead out of the folder and missing files apart, and the route tests expect
 * 400, 403 and 404 for them. A shared tree of files and links puts real targets on both sides of
 * the folder's border. Other route tests cover large files, HEAD, byte ranges and a server without
 * a content folder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/content_files.h"
#include "tests/server/support.h"

namespace {

namespace fs = std::filesystem;
using server::ContentLookup;
using server_test::TestServer;

// The word "outside" matters: the route test searches replies for it to detect leaked bytes, so
// error messages must not contain it either.
const std::string kOutsideBytes = "outside the content folder: must never be served";

// content/ holds a.png, sub/model.glb, .hidden, a link to a.png and a link to a file outside.
struct ContentTree {
  // Also writes into the parent of content, so that parent must be a directory the test owns.
  explicit ContentTree(const fs::path& content) {
    server_test::writeFile(content / "a.png", "PNGBYTES");
    server_test::writeFile(content / "sub" / "model.glb", "glTF-bytes");
    server_test::writeFile(content / ".hidden", "hidden");
    server_test::writeFile(content / "a b.txt", "spaced");
    // The targets outside really exist. If a path check let "../x" through, the bytes would show
    // up in the reply instead of a harmless "not found".
    server_test::writeFile(content.parent_path() / "x", kOutsideBytes);
    server_test::writeFile(content.parent_path() / "secret" / "x", kOutsideBytes);
    // A relative link target is resolved from the link's own folder, so content has to be an
    // absolute path for these links to work.
    fs::create_symlink(content / "a.png", content / "inside-link.png");
    fs::create_symlink(content.parent_path() / "x", content / "outside-link");
    fs::create_directory_symlink(content.parent_path() / "secret", content / "outside-dir");
  }
};

TEST(ContentFiles, ResolvesOnlyFilesInsideTheFolder) {
  server_test::TempDir dir;
  fs::path content = dir / "content";
  ContentTree tree(content);
  // The temporary directory may itself be reached through a link. Resolving the root first makes
  // it comparable with the resolved file paths below.
  fs::path root = fs::canonical(content);
  // badPath is expected even where the path would end on a real file inside, as "sub/../a.png"
  // does. The case with a zero byte passes its length, 5 + 1 + 4 = 10, because a plain literal
  // would end after "a.png".
  struct Case {
    std::string relative;
    ContentLookup result;
  } cases[] = {
      {"a.png", ContentLookup::found},
      {"sub/model.glb", ContentLookup::found},
      {"inside-link.png", ContentLookup::found},
      {"a b.txt", ContentLookup::found},
      {"missing.png", ContentLookup::notFound},
      {"sub", ContentLookup::notFound},
      {"outside-link", ContentLookup::outside},
      {"outside-dir/x", ContentLookup::outside},
      {"../x", ContentLookup::badPath},
      {"a/../../x", ContentLookup::badPath},
      {"sub/../a.png", ContentLookup::badPath},
      {"./a.png", ContentLookup::badPath},
      {"..", ContentLookup::badPath},
      {"/etc/passwd", ContentLookup::badPath},
      {"sub//model.glb", ContentLookup::badPath},
      {"sub/", ContentLookup::badPath},
      {"", ContentLookup::badPath},
      {".hidden", ContentLookup::badPath},
      {"..\\x", ContentLookup::badPath},
      {std::string("a.png\0.txt", 10), ContentLookup::badPath},
      {"%2e%2e/x", ContentLookup::badPath},
      {"a\n.png", ContentLookup::badPath},
  };
  for (const auto& c : cases) {
    auto file = server::resolveContentPath(root, c.relative);
    EXPECT_EQ(file.result, c.result) << c.relative;
    if (file.result == ContentLookup::found) {
      // Compares path components, not characters: reaching root.end() means that all parts of the
      // root lead the file's path. A text prefix would also accept a sibling such as "content2".
      EXPECT_EQ(std::mismatch(root.begin(), root.end(), file.path.begin(), file.path.end()).first, root.end());
    }
  }
}

// The extension is matched without regard to case, so "a.JPG" is a JPEG. A name without an
// extension gets the generic binary type, and so does "page.html".
TEST(ContentFiles, TypesFollowTheExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.png", "image/png"},   {"a.JPG", "image/jpeg"},      {"a.jpeg", "image/jpeg"},
      {"m.glb", "model/gltf-binary"}, {"v.mp4", "video/mp4"}, {"v.3g2", "video/3gpp2"},
      {"d.json", "application/json"}, {"bundle", "application/octet-stream"},
      {"page.html", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::contentTypeFor(c.name), c.type) << c.name;
}

TEST(ContentRoute, ServesAFileWithItsBytesAndTypeWithoutASecret) {
  TestServer srv;
  std::string bytes;
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values before it repeats,
  // zero bytes and line ends included; i = 37 gives 259 % 256 = 3. Treating the data as text or
  // losing a chunk would show in the comparison.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);  // more than one chunk
  server_test::writeFile(srv.contentDir() / "announcements" / "big.png", bytes);
  auto reply = srv.raw("GET", "/vopa/qiro/content/announcements/big.png");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "image/png");
  EXPECT_EQ(reply.body, bytes);

  server_test::writeFile(srv.contentDir() / "a b.txt", "spaced");
  // "%20" must be decoded to a space before the file is looked up.
  auto spaced = srv.raw("GET", "/vopa/qiro/content/a%20b.txt");
  EXPECT_EQ(spaced.status, 200);
  EXPECT_EQ(spaced.body, "spaced");
}

TEST(ContentRoute, HeadAnswersTheLengthWithoutTheBody) {
  TestServer srv;
  server_test::writeFile(srv.contentDir() / "m.glb", std::string(1234, 'g'));
  auto reply = srv.raw("HEAD", "/vopa/qiro/content/m.glb");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "model/gltf-binary");
  // The header gives the size a GET would send, even though no body follows.
  EXPECT_NE(reply.headers.find("Content-Length: 1234"), std::string::npos) << reply.headers;
  EXPECT_TRUE(reply.body.empty());
}

TEST(ContentRoute, RangeRequestsAreAnsweredOrRefusedByTheFileSize) {
  TestServer srv;
  server_test::writeFile(srv.contentDir() / "v.mp4", "0123456789");
  // The file has 10 bytes, at positions 0 to 9. "8-100" is clipped to 8-9, "-3" means the last
  // three and starts at 10 - 3 = 7, and "10-" starts just past the end, hence 416. A request for
  // two ranges gets the whole file with 200.
  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* contentRange;
  } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=0-1,4-5", 200, "0123456789", nullptr},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=99999-", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    auto reply = srv.raw("GET", "/vopa/qiro/content/v.mp4", {std::string("Range: ") + c.range});
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.body, c.body) << c.range;
    // The case answered with the whole file has no expected Content-Range, so nothing is compared
    // there.
    if (c.contentRange) {
      EXPECT_NE(reply.headers.find(std::string("Content-Range: ") + c.contentRange), std::string::npos)
          << c.range << "\n" << reply.headers;
    }
  }
  // A Range header never cuts a JSON error reply.
  auto missing = srv.raw("GET", "/vopa/qiro/content/none.mp4", {"Range: bytes=0-3"});
  // If the range were applied here, the status would be 206 and only the first four bytes of the
  // JSON would arrive.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"not found"})");
}

TEST(ContentRoute, NeverServesAnythingOutsideTheContentFolder) {
  TestServer srv;
  ContentTree tree(srv.contentDir());
  // The encoded forms test that decoding comes before the check and happens once: "%2e%2e" becomes
  // "..", "%2f" a slash and "%5c" a backslash, while "%252e" becomes the literal text "%2e".
  const char* targets[] = {
      "/vopa/qiro/content/../x",
      "/vopa/qiro/content/%2e%2e/x",
      "/vopa/qiro/content/%2E%2E/x",
      "/vopa/qiro/content/.%2e/x",
      "/vopa/qiro/content/a/../../x",
      "/vopa/qiro/content/sub/..%2f..%2fx",
      "/vopa/qiro/content/%2e%2e%2fx",
      "/vopa/qiro/content/%252e%252e/x",
      "/vopa/qiro/content/..%5cx",
      "/vopa/qiro/content//etc/passwd",
      "/vopa/qiro/content/%2fetc%2fpasswd",
      "/vopa/qiro/content/outside-link",
      "/vopa/qiro/content/outside-dir/x",
      "/vopa/qiro/content/a.png%00.txt",
      "/vopa/qiro/content/.hidden",
      "/vopa/qiro/content/",
      "/vopa/qiro/content/sub",
  };
  for (const char* target : targets) {
    auto reply = srv.raw("GET", target);
    // The kind of refusal may differ between targets; the exact codes are pinned after the loop
    // for one link and one bad path.
    EXPECT_TRUE(reply.status == 400 || reply.status == 403 || reply.status == 404) << target << " " << reply.status;
    EXPECT_EQ(reply.body.find("outside"), std::string::npos) << target;
    // "root:" is how the password file of a Unix system usually begins, so it would give away that
    // file's content.
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
    // With exceptions switched off, a body that is not JSON parses to a discarded value, for which
    // contains returns false. The test then fails with the target's name instead of throwing.
    EXPECT_TRUE(nlohmann::json::parse(reply.body, nullptr, false).contains("error")) << target;
  }
  EXPECT_EQ(srv.raw("GET", "/vopa/qiro/content/outside-link").status, 403);
  EXPECT_EQ(srv.raw("GET", "/vopa/qiro/content/%2e%2e/x").status, 400);
  // The counterpart to the refusals: a link whose target lies inside the folder is followed and
  // served.
  EXPECT_EQ(srv.raw("GET", "/vopa/qiro/content/inside-link.png").body, "PNGBYTES");
}

TEST(ContentRoute, WithoutAContentFolderNothingIsServed) {
  server_test::TempDir dir;
  // Built directly because the TestServer used elsewhere comes with a content folder. Only the
  // database path and the secret are set here.
  server::ContentServer srv({.dbPath = (dir / "q.db").string(), .secret = server_test::kSecret});
  ASSERT_TRUE(srv.start()) << srv.error();
  auto reply = server_test::rawRequest(
      srv.port(), "GET /vopa/qiro/content/a.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 404);
}

}  // namespace
