/*
 * Gives the media tests real files, a real loopback server and a captured log, and drives a
 * decoder frame by frame. The folder, log and server helpers acquire what they need in the
 * constructor and release it in the destructor, so a test only has to keep the object alive. The
 * server answers on threads of its own, and its shared state sits in one Impl that the handlers
 * reach through the server object. The waiting loops measure real time and give up after a guard
 * period, so a stuck decoder or server cannot block a test forever.
 */
#include "tests/media/media_test_support.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace media_test {

TempDir::TempDir() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("qiro-media-" + std::to_string(seed()));
    // create_directory returns false when the folder already exists, so a folder is accepted only
    // if this call made it. A name clash simply tries the next random number.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

LogCapture::LogCapture() {
  platform::log::setStderr(false);
  platform::log::setSink([this](platform::log::Level level, std::string_view text) {
    lines_.push_back({level, std::string(text)});
  });
}

LogCapture::~LogCapture() {
  // The sink captures this object, so it has to be removed before `lines_` goes away.
  platform::log::setSink({});
  platform::log::setStderr(true);
}

std::vector<std::string> LogCapture::errors() const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    if (line.level == platform::log::Level::error) out.push_back(line.text);
  }
  return out;
}

std::string LogCapture::all() const {
  std::string out;
  for (const auto& line : lines_) out += std::string(platform::log::levelName(line.level)) + ": " + line.text + "\n";
  return out;
}

// `mutex` guards `stopping`, which hanging handlers wait on through `released`. The request count
// is atomic because handlers run on the server's threads while the test reads it.
struct TestHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::condition_variable released;
  bool stopping = false;
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  // Runs before a route is chosen, so unknown paths and hanging requests are counted too.
  // Returning Unhandled lets normal routing go on.
  impl_->server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++impl_->requests;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Binding happens here and not on the thread, so the port is known, and a failure can throw,
  // before the constructor returns.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("cannot bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  waitFor([this] { return impl_->server.is_running(); }, 10.0);
}

TestHttpServer::~TestHttpServer() {
  {
    // Set under the lock, so a handler that has just tested the flag but is not yet asleep cannot
    // miss the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Hanging handlers are released before the join, which could otherwise wait out their 30
  // seconds.
  impl_->released.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestHttpServer::serve(const std::string& path, std::string body, const std::string& contentType) {
  // Copies of the handler share this one body instead of each carrying its own.
  auto shared = std::make_shared<std::string>(std::move(body));
  impl_->server.Get(path, [shared, contentType](const httplib::Request&, httplib::Response& res) {
    res.set_content(*shared, contentType.c_str());
  });
}

void TestHttpServer::hang(const std::string& path) {
  impl_->server.Get(path, [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(impl_->mutex);
    impl_->released.wait_for(lock, std::chrono::seconds(30), [this] { return impl_->stopping; });
    res.status = 503;
  });
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

int TestHttpServer::port() const { return impl_->port; }
int TestHttpServer::requests() const { return impl_->requests.load(); }

// Binding to port 0 lets the system pick a free port, and getsockname then tells which one.
// Returns 0 if a socket call fails.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);  // bound but never listening: the port refuses connections
  return port;
}

bool runFrames(platform::VideoDecoder& decoder, double dt, const std::function<bool()>& step, double guardSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guardSeconds);
  using State = platform::VideoDecoder::State;
  while (std::chrono::steady_clock::now() < deadline) {
    const double before = decoder.position();
    decoder.advance(dt);
    // step() sees each advance, including the one on which the decoder ends or fails, because the
    // state is checked only afterwards.
    if (!step()) return true;
    const State state = decoder.state();
    if (state == State::ended || state == State::error) return true;
    // The 0.999 allows for rounding. With dt 0.04 from position 1.0, anything below 1.03996 counts
    // as not having moved a full frame and earns a short sleep.
    if (decoder.position() < before + dt * 0.999 || state == State::opening) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return false;
}

bool waitFor(const std::function<bool()>& pred, double guardSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guardSeconds);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // guard of zero.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Rgb meanColour(const platform::VideoDecoder::Frame& frame) {
  Rgb sum;
  // Rows may be padded past the picture's width; only the picture's columns count.
  const std::size_t stride = frame.stride > 0 ? static_cast<std::size_t>(frame.stride) : static_cast<std::size_t>(frame.width) * 4;
  // Rows are limited to what the buffer really holds, so a short or empty one is not read past its
  // end. With no rows the mean stays 0, which is neither red nor blue.
  const std::size_t rows = stride > 0 ? std::min<std::size_t>(frame.pixels.size() / stride, static_cast<std::size_t>(frame.height)) : 0;
  const std::size_t pixels = rows * static_cast<std::size_t>(frame.width);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = frame.pixels.data() + y * stride;
    // Four bytes per pixel, of which the first three are summed. With width 2 and stride 16, the
    // last 8 bytes of each row are skipped.
    for (int x = 0; x < frame.width; ++x) {
      sum.r += row[x * 4];
      sum.g += row[x * 4 + 1];
      sum.b += row[x * 4 + 2];
    }
  }
  if (pixels > 0) {
    sum.r /= static_cast<double>(pixels);
    sum.g /= static_cast<double>(pixels);
    sum.b /= static_cast<double>(pixels);
  }
  return sum;
}

bool isRed(const platform::VideoDecoder::Frame& frame) {
  const Rgb c = meanColour(frame);
  // Judged on the average of the whole picture: small colour errors pass, but a half red, half
  // blue frame averages about 127 in both channels and fails both tests.
  return c.r > 220 && c.g < 35 && c.b < 35;
}

bool isBlue(const platform::VideoDecoder::Frame& frame) {
  const Rgb c = meanColour(frame);
  return c.b > 220 && c.r < 35 && c.g < 35;
}

}  // namespace media_test
