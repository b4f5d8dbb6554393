// Uploads into the content folder: names that try to leave it, files of the wrong kind or
// broken inside, bodies over the limit, and removal with undo.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bundles/bundle_loader.h"
#include "platform/bundles/bundle_writer.h"
#include "server/studio/uploads.h"
#include "tests/studio/studio_fixture.h"
#include "tools/qiro-bundle/samples.h"

using studio_test::Reply;
using studio_test::Session;
using studio_test::StudioServer;
namespace fs = std::filesystem;

namespace {

// Makes a picture of one even value with four bytes per pixel, 8 x 8 x 4 = 256 by default.
// Widening w first keeps the product out of int. The tests call it again to get the expected
// bytes, so equal sizes must give equal files.
std::string png(int w = 8, int h = 8) {
  auto bytes = bundle_tool::encodePng(w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128));
  return {bytes.begin(), bytes.end()};
}

std::string glb() {
  auto written = platform::bundles::write(bundle_tool::threeTemplates());
  return {written->begin(), written->end()};
}

// The length is passed explicitly because the text contains zero bytes. The box's first four bytes
// are its own size, 0x18 = 24, which matches that length. The literal is split after \x18 since
// the f of ftyp is a hex digit and would be read as part of the number.
std::string mp4() {
  // The opening box of an MP4 file, then some payload.
  std::string bytes("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24);
  return bytes + std::string(100, '\x01');
}

// Reads in binary mode, so the bytes compare exactly with what was uploaded. A file that cannot be
// opened gives an empty text.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The announced type is the same for each upload, so the server has to judge a file by its name
// and its bytes.
httplib::MultipartFormDataItems file(const std::string& name, const std::string& bytes) {
  return {{"file", bytes, name, "application/octet-stream"}};
}

// Picks a value out of flat JSON without a parser. The step of key size + 3 passes two quotes and
// the colon: in {"size":256,"kind":"image"} it lands on the 2, and the text up to the comma is
// 256. It expects no space after the colon, takes the first match, does not decode escapes, and
// returns an empty text for an absent key.
std::string field(const std::string& json, const std::string& key) {
  auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  return json.substr(at, json.find_first_of(",}", at) - at);
}

// Sends the bytes as they are and returns the status of the answer (0: none).
int rawStatus(int port, const std::string& request) {
  // Works on a bare socket, because a request that announces a body and then withholds it has to
  // be sent byte by byte as written.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  // If the server waits for the body instead of answering, the read gives up after 5 seconds and
  // the result is 0, not a test that hangs.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[64] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  // In "HTTP/1.1 413 ..." the status fills positions 9 to 11, so fewer than 12 bytes cannot hold
  // it. The buffer starts zeroed and its last byte is never filled, so atoi finds an end.
  if (n < 12) return 0;
  return std::atoi(buf + 9);
}

TEST(StudioUploadNames, HostileNamesEndAsOnePlainNameOrNone) {
  struct Case {
    std::string given;
    // An empty optional stands for a name of which nothing usable is left.
    std::optional<std::string> safe;
  };
  // The rows fix these rules: only the part after the last slash or backslash counts, leading dots
  // go, a known ending becomes lower case and .jpeg becomes .jpg. "a b<script>.png" turns into
  // "a-b-script.png", with dashes inside the name but none before the ending. Zero bytes and line
  // breaks refuse the whole name, and 300 letters are cut to 96 before the ending is added.
  const std::vector<Case> cases = {
      {"poster.png", "poster.png"},
      {"../../etc/passwd.png", "passwd.png"},
      {"..\\..\\windows\\x.PNG", "x.png"},
      {"/absolute/path.jpg", "path.jpg"},
      {".hidden.png", "hidden.png"},
      {"a b<script>.png", "a-b-script.png"},
      {"photo.JPEG", "photo.jpg"},
      {"\xc3\xa9t\xc3\xa9.png", "t.png"},
      {"clip.mp4.", "clip.mp4"},
      {"..", std::nullopt},
      {"...png", "png"},
      {"", std::nullopt},
      {std::string("nul\0.png", 8), std::nullopt},
      {"line\nbreak.png", std::nullopt},
      {std::string(300, 'a') + ".png", std::string(96, 'a') + ".png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::studio::safeFileName(c.given), c.safe) << c.given;
  }
}

class StudioUploads : public ::testing::Test {
 protected:
  // The upload limit is 1 MiB, and the test of oversized bodies announces exactly one byte more
  // than this.
  StudioServer s{std::size_t{1} << 20};
  Session alice;
  void SetUp() override {
    s.addUser("alice");
    alice = s.signIn("alice");
  }
  Reply send(const std::string& name, const std::string& bytes) { return s.upload("/api/content", file(name, bytes), alice); }
  // Lists the regular files relative to the content folder. Sorting is needed because a directory
  // iterator gives no fixed order.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(s.content())) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), s.content()).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(StudioUploads, EachKindLandsInItsFolderUnderAPlainNameAndIsServed) {
  struct Case {
    std::string name, bytes, path, kind;
  };
  // The order of the rows matters: the second clip.mp4 gets its -2 only because the row before it
  // has already stored that name.
  const std::vector<Case> cases = {
      {"../../qiro.db.png", png(), "studio/images/qiro.db.png", "image"},
      {"Model.GLB", glb(), "studio/bundles/Model.glb", "bundle"},
      {"clip.mp4", mp4(), "studio/videos/clip.mp4", "video"},
      {"clip.mp4", mp4(), "studio/videos/clip-2.mp4", "video"},  // never over an existing file
  };
  for (const auto& c : cases) {
    Reply r = send(c.name, c.bytes);
    ASSERT_EQ(r.status, 201) << c.name << ": " << r.body;
    EXPECT_EQ(field(r.body, "path"), c.path);
    EXPECT_EQ(field(r.body, "kind"), c.kind);
    EXPECT_EQ(field(r.body, "size"), std::to_string(c.bytes.size()));
    EXPECT_EQ(field(r.body, "url"), s.server().baseUrl() + "/content/" + c.path);
    // The bytes are checked twice, on disk here and then through the public address, which is
    // fetched without a session.
    EXPECT_EQ(readAll(s.content() / c.path), c.bytes);
    auto served = s.client().Get("/vopa/qiro/content/" + c.path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, c.bytes);
  }
  // The complete list shows that each upload left one file and nothing else, such as a partial or
  // temporary copy.
  EXPECT_EQ(files(), (std::vector<std::string>{"studio/bundles/Model.glb", "studio/images/qiro.db.png",
                                               "studio/videos/clip-2.mp4", "studio/videos/clip.mp4"}));
  EXPECT_TRUE(fs::exists(s.dbPath())) << "the database beside the content folder is untouched";
}

TEST_F(StudioUploads, WrongKindsAndBrokenFilesAreRefusedWithTheReadersReason) {
  std::string broken = glb();
  broken.resize(broken.size() / 2);
  // Asks the loader itself for its message on the same half of a bundle, so the expected text
  // follows the loader's wording. It must not be empty, because an empty text is found in any
  // answer and the row would then prove nothing.
  auto loaderSays = platform::bundles::loadQuiet(
      std::span(reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size())).error;
  ASSERT_FALSE(loaderSays.empty());
  struct Case {
    std::string name, bytes;
    int status;
    std::string reason;  // part of the error text
  };
  // The status tells the grounds apart: 415 for an ending that is not accepted, even when the
  // bytes are a good picture, 422 for bytes that do not fit the ending, and 400 for a name that
  // cannot be used. For pic.glb the reason is empty, so only its status is checked.
  const std::vector<Case> cases = {
      {"tool.exe", "MZ\x90", 415, ".glb bundles"},
      {"page.html", "<script>alert(1)</script>", 415, ".glb bundles"},
      {"noextension", png(), 415, ".glb bundles"},
      {"fake.png", "<svg onload=alert(1)>", 422, "not a picture the app can show"},
      {"fake.jpg", png(), 422, "a PNG picture named .jpg"},
      {"broken.glb", broken, 422, loaderSays},
      {"pic.glb", png(), 422, ""},
      {"notvideo.mp4", png(), 422, "not an MP4 or 3GPP video"},
      {"empty.png", "", 422, "the file is empty"},
      {"\x01.png", png(), 400, "unusable"},
  };
  for (const auto& c : cases) {
    Reply r = send(c.name, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.name << ": " << r.body;
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(StudioUploads, BodiesOverTheRouteLimitAreRefusedBeforeTheyAreRead) {
  // Announced, not sent: the answer must come before the body is read.
  std::string request = "POST /vopa/qiro/studio/api/content HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + alice.cookie +
                        "\r\nX-CSRF-Token: " + alice.csrf +
                        "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
                        std::to_string((std::size_t{1} << 20) + 1) + "\r\n\r\n";
  EXPECT_EQ(rawStatus(s.server().port(), request), 413);
  // Chunked transfer announces no length, so the server cannot compare it with the limit
  // beforehand and asks for one with 411.
  std::string chunked = "POST /vopa/qiro/studio/api/records/check HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                        alice.cookie + "\r\nX-CSRF-Token: " + alice.csrf +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(rawStatus(s.server().port(), chunked), 411) << "a small route does not take a body of unknown length";
  // Every other route keeps the small limit, also with a session.
  std::string json = R"({"record":")" + std::string(server::studio::kMaxJsonBody, ' ') + "\"}";
  EXPECT_EQ(s.send("POST", "/api/records/check", json, "application/json", &alice).status, 413);
  EXPECT_EQ(s.send("POST", "/api/announcements", json, "application/json", &alice).status, 413);
  // The content server's own API keeps its limit too.
  auto c = s.client();
  auto api = c.Post("/vopa/qiro/api/version", std::string(70 * 1024, 'a'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 413);
  EXPECT_TRUE(files().empty());
  // Well within the limit the server still answers.
  EXPECT_EQ(send("small.png", png()).status, 201);
}

TEST_F(StudioUploads, ARemovalCanBeUndoneAndNeverReachesOutsideTheUploads) {
  ASSERT_EQ(send("poster.png", png()).status, 201);
  const std::string path = R"({"path":"studio/images/poster.png"})";
  EXPECT_EQ(s.send("POST", "/api/content/remove", path, "application/json", &alice).status, 200);
  EXPECT_FALSE(fs::exists(s.content() / "studio/images/poster.png"));
  EXPECT_EQ(s.client().Get("/vopa/qiro/content/.trash/studio/images/poster.png")->status, 400) << "the trash is not served";
  EXPECT_EQ(s.send("POST", "/api/content/restore", path, "application/json", &alice).status, 200);
  EXPECT_EQ(readAll(s.content() / "studio/images/poster.png"), png());
  // A restore empties the trash of that file, so a second one finds nothing.
  EXPECT_EQ(s.send("POST", "/api/content/restore", path, "application/json", &alice).status, 404);

  fs::path outside = s.content().parent_path() / "keep.png";
  // The unnamed stream closes at the end of the statement, so the file is written before the
  // requests below try to reach it.
  std::ofstream(outside) << "keep";
  // Besides paths that climb or start at the root, the list has a folder with a closing slash and
  // a trash folder inside the uploads. They all get the 404 of an unknown file, and the two checks
  // after the loop confirm that the neighbouring files are still there.
  for (const char* hostile : {"../keep.png", "studio/images/../../keep.png", "/etc/passwd", "studio/images/",
                              "studio/images/.trash", "../qiro.db"}) {
    std::string body = std::string(R"({"path":)") + StudioServer::quote(hostile) + "}";
    EXPECT_EQ(s.send("POST", "/api/content/remove", body, "application/json", &alice).status, 404) << hostile;
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(s.dbPath()));
}

}  // namespace
