// Shared pieces of the content server tests: scratch folders, a server on a loopback port, raw
// and form requests, and the command line run in-process.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/content_server.h"
#include "tests/support/temp_dir.h"

namespace server_test {

// The shared secret every test server uses (the app's form: 32 lowercase hexadecimal characters).
inline constexpr const char* kSecret = "3f9a0c51d2e84b67a9c0e1f2d3b4a596";

using TempDir = testsupport::TempDir;

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

using Form = std::vector<std::pair<std::string, std::string>>;
// The app's form encoding: fields in order, space as "+", other reserved bytes as %XX.
std::string encodeForm(const Form& form);

struct Reply {
  int status = 0;  // 0: no answer
  std::string contentType = {};
  std::string body = {};
  std::string headers = {};  // the raw header block (raw requests only)
};

// A ContentServer on 127.0.0.1 with a scratch database and content folder; its log lines are kept.
class TestServer {
 public:
  explicit TestServer(std::string basePath = "/vopa/qiro", server::HttpLimits limits = {});
  ~TestServer();

  server::ContentServer& server() { return *server_; }
  server::Database& db() { return server_->database(); }
  const std::filesystem::path& contentDir() const { return contentDir_; }
  const std::filesystem::path& dbPath() const { return dbPath_; }
  const TempDir& dir() const { return dir_; }
  std::string basePath() const { return basePath_; }

  // POST of a form-encoded body to basePath + endpoint.
  Reply post(const std::string& endpoint, const Form& form);
  // POST with the body and content type as given, to the target as given (may carry a query).
  Reply postRaw(const std::string& target, const std::string& body, const std::string& contentType);
  // A request written byte for byte as given ("GET /x HTTP/1.1" with the target untouched).
  Reply raw(const std::string& method, const std::string& target, const std::vector<std::string>& headers = {});

  std::vector<std::string> logLines();

 private:
  TempDir dir_;
  std::string basePath_;
  std::filesystem::path dbPath_;
  std::filesystem::path contentDir_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<server::ContentServer> server_;
};

// A TCP connection to 127.0.0.1:port, or -1 when it is refused.
int connectTo(int port);

// What the peer sends on fd until it closes or `seconds` pass.
std::string receiveFor(int fd, double seconds);

// A whole raw HTTP/1.1 exchange with Connection: close; header names in the reply are matched
// case-insensitively.
Reply rawRequest(int port, const std::string& request);

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};
CliRun runCli(const std::vector<std::string>& args, std::optional<std::string> secretEnv = std::nullopt);

}  // namespace server_test
