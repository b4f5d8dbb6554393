/*
 * Gives the server tests their common ground: files on disk, a content server running inside the
 * test process, the command line called as a function, and sockets for requests that an HTTP
 * library would not send. TestServer sets up its folder and starts the server in its constructor,
 * collects the log under a mutex because the server's threads write it, and stops the server in
 * its destructor. Ordinary posts go through httplib, while raw() builds the request text and hands
 * it to rawRequest(), which reads until the server closes the connection.
 */
#include "tests/server/support.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/cli.h"

namespace server_test {

// Creates missing parent folders and replaces an existing file. Binary mode keeps the bytes as
// given.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, without an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string encodeForm(const Form& form) {
  auto escape = [](const std::string& text) {
    std::string out;
    // Unsigned, because isalnum() is undefined for negative values and the shift below needs a
    // number from 0 to 255.
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        static const char* hex = "0123456789ABCDEF";
        out += '%';
        // The upper four bits, then the lower four: '/' is 0x2F, so 2 and 15 give "%2F".
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += escape(name) + '=' + escape(value);
  }
  return body;
}

TestServer::TestServer(std::string basePath, server::HttpLimits limits)
    : dir_("qiro-server-test"), basePath_(std::move(basePath)), dbPath_(dir_ / "qiro.db"), contentDir_(dir_ / "content") {
  std::filesystem::create_directories(contentDir_);
  server::ServerOptions options;
  options.dbPath = dbPath_.string();
  options.contentDir = contentDir_.string();
  options.basePath = basePath_;
  options.secret = kSecret;
  options.limits = std::move(limits);
  // Called from the server's threads while a test may be reading the log, hence the lock.
  options.log = [this](std::string_view line) {
    std::lock_guard lock(logMutex_);
    log_.emplace_back(line);
  };
  server_ = std::make_unique<server::ContentServer>(std::move(options));
  if (!server_->start()) throw std::runtime_error("test server did not start: " + server_->error());
}

// Stopping comes before the members are destroyed, since the log callback still uses the mutex and
// the log until then.
TestServer::~TestServer() { server_->stop(); }

Reply TestServer::post(const std::string& endpoint, const Form& form) {
  return postRaw(basePath_ + endpoint, encodeForm(form), "application/x-www-form-urlencoded");
}

Reply TestServer::postRaw(const std::string& target, const std::string& body, const std::string& contentType) {
  httplib::Client client("127.0.0.1", server_->port());
  auto result = client.Post(target.c_str(), body, contentType.c_str());
  // No HTTP answer came; the caller gets a Reply with its default values.
  if (!result) return {};
  return {result->status, result->get_header_value("Content-Type"), result->body};
}

Reply TestServer::raw(const std::string& method, const std::string& target, const std::vector<std::string>& headers) {
  // The target goes out exactly as given, with no escaping, so odd paths reach the server
  // unchanged. "Connection: close" is what lets rawRequest() finish.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) request += h + "\r\n";
  request += "\r\n";
  return rawRequest(server_->port(), request);
}

std::vector<std::string> TestServer::logLines() {
  // Returns a copy made under the lock, so the caller can walk through it while the server goes on
  // logging.
  std::lock_guard lock(logMutex_);
  return log_;
}

// Opens a TCP connection to the local machine and returns its descriptor, which the caller must
// close, or -1 on failure.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string receiveFor(int fd, double seconds) {
  std::string all;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 50 ms, so the time limit is looked at regularly even when nothing
    // arrives. A timeout is no end, just another round.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // The server closed the connection or it failed; what came before is still returned.
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

Reply rawRequest(int port, const std::string& request) {
  int fd = connectTo(port);
  if (fd < 0) return {};
  Reply reply;
  // The request has to go out in one send; otherwise the reply keeps its default values.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string all;
    char buffer[4096];
    // Has no time limit of its own and ends when the server closes, so the request should ask for
    // that.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    auto headEnd = all.find("\r\n\r\n");
    // Only a complete head is taken apart. Twelve characters reach to the end of the status, as in
    // "HTTP/1.1 404".
    if (all.rfind("HTTP/1.", 0) == 0 && all.size() >= 12 && headEnd != std::string::npos) {
      reply.status = std::atoi(all.substr(9, 3).c_str());
      reply.body = all.substr(headEnd + 4);
      reply.headers = all.substr(0, headEnd);
      std::istringstream head(all.substr(0, headEnd));
      for (std::string line; std::getline(head, line);) {
        // Header names may come in any case, so the name is matched on a lower-case copy while the
        // value is taken from the line as received.
        std::string lower = line;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("content-type:", 0) == 0) {
          // 13 is the length of "content-type:". getline() leaves the '\r' of each line, so "
          // text/html\r" still has to lose its blank and its '\r'.
          reply.contentType = line.substr(13);
          while (!reply.contentType.empty() && (reply.contentType.front() == ' ')) reply.contentType.erase(0, 1);
          while (!reply.contentType.empty() && reply.contentType.back() == '\r') reply.contentType.pop_back();
        }
      }
    }
  }
  close(fd);
  return reply;
}

// Runs the command line inside the test process, with its output and errors caught in strings.
CliRun runCli(const std::vector<std::string>& args, std::optional<std::string> secretEnv) {
  std::ostringstream out, err;
  server::CliEnvironment env{out, err, {}, {}};
  // Answers for QIRO_SECRET alone and reports other variables as unset, so the result does not
  // depend on the machine's environment.
  env.getenv = [secretEnv](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "QIRO_SECRET") return secretEnv;
    return std::nullopt;
  };
  CliRun run;
  run.code = server::runCli(args, env);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace server_test
