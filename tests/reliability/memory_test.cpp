// Every kind of request the app makes, against a hostile loopback server (an endless body, a huge
// announced length, a decompression bomb where the reply is compressed), each in a process of its
// own (qiro-fetch-probe): the request ends with a failure or a reduced result, and the process's
// peak memory (its VmHWM, which unlike ru_maxrss leaves out what it had as a fork of the test)
// stays within the kind's allowance over the peak of the same program that made no request. Sizes, not times, end these requests, so the
// figures do not depend on the machine's speed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/bundles/bundle_writer.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"
#include "tools/qiro-bundle/samples.h"

namespace {

using testsupport::FaultServer;
using testsupport::Route;

struct Probe {
  int exitCode = -1;
  std::string output;
  long peakKiB = 0;
};

// Runs the probe to its end (killed after two minutes, which only a hang reaches).
Probe runProbe(const std::string& kind, const std::string& url, const std::string& dir) {
  Probe p;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return p;
  std::string exe = QIRO_FETCH_PROBE, k = kind, u = url, d = dir;
  char* argv[] = {exe.data(), k.data(), u.data(), d.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    // The sanitizer keeps freed memory back for a while: a small quarantine keeps the peak honest.
    std::string asan = std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "");
    asan += (asan.empty() ? "" : ":") + std::string("quarantine_size_mb=16");
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(out[1]);
  auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd pf{out[0], POLLIN, 0};
    if (::poll(&pf, 1, 100) <= 0) continue;
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    p.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);  // a no-op for a child that has ended (it stays a zombie until wait4)
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The kernel's ru_maxrss of a child also counts the pages it had as a fork of this process,
  // before exec; the probe's own high-water mark counts only the program it became.
  auto at = p.output.find("peak-kib ");
  p.peakKiB = at != std::string::npos ? std::atol(p.output.c_str() + at + 9) : usage.ru_maxrss;
  return p;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  png += typed;
  put32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A small PNG file of side x side RGBA pixels, all zero: a few hundred kilobytes that decode to
// side * side * 4 bytes.
std::string pngBomb(int side) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, static_cast<std::uint32_t>(side));
  put32(header, static_cast<std::uint32_t>(side));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(png, "IHDR", header);
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<unsigned char> row(static_cast<std::size_t>(side) * 4 + 1, 0), out(1 << 16);
  std::string idat;
  for (int y = 0; y <= side; ++y) {
    z.next_in = row.data();
    z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
    int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

std::string jsonBomb() {
  // Deep nesting, then a wide list: what a parser might recurse into or blow up on.
  return std::string(200 * 1024, '[') + std::string(100 * 1024, ']');
}

// The hostile replies, made when a test first asks for one (the bombs take a moment to compress).
Route hostileReply(const std::string& path) {
  const std::string pattern(64 * 1024, '\x89');
  if (path == "/endless") return {.body = pattern, .endless = true};
  if (path == "/huge") return {.body = pattern, .announcedLength = 40ull * 1024 * 1024 * 1024};
  if (path == "/bomb.png") return {.body = pngBomb(8192), .contentType = "image/png"};
  if (path == "/bomb.json") return {.body = jsonBomb(), .contentType = "application/json"};
  if (path == "/bomb.glb") {
    // A bundle whose texture is the picture bomb.
    platform::bundles::BundleData data = bundle_tool::texturesOnly();
    std::string bomb = pngBomb(8192);
    data.textures.at(0).bytes.assign(bomb.begin(), bomb.end());
    auto written = platform::bundles::write(data);
    return {.body = written.error.empty() ? std::string(written->begin(), written->end()) : written.error};
  }
  std::string jpegs;
  static const char jpeg[] = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01";
  while (jpegs.size() < 64 * 1024) jpegs += std::string(jpeg, sizeof jpeg - 1);
  return {.body = jpegs, .endless = true};  // "/jpegs.mp4": picture signatures without end
}

struct Kind {
  const char* name;
  long allowanceMiB;  // over the peak of the probe that made no request
  std::vector<std::pair<const char*, const char*>> replies;  // path, what the probe must say
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

class RequestMemory : public ::testing::TestWithParam<Kind> {};

TEST_P(RequestMemory, AHostileReplyEndsTheRequestWithinTheKindsMemoryAllowance) {
  const Kind& kind = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Shadow memory, red zones and the quarantine come on top of what the program holds.
  const long allowed = kind.allowanceMiB * 5 / 4 + 32;
#else
  const long allowed = kind.allowanceMiB;
#endif
  FaultServer server;
  for (const auto& reply : kind.replies) server.route(reply.first, hostileReply(reply.first));
  testsupport::TempDir dir("qiro-probe");
  const Probe idle = runProbe("idle", server.url("/"), dir.path().string());
  ASSERT_EQ(idle.exitCode, 0) << idle.output;
  for (const auto& [path, expect] : kind.replies) {
    SCOPED_TRACE(std::string(kind.name) + " " + path);
    testsupport::TempDir folder("qiro-probe");
    const Probe p = runProbe(kind.name, server.url(path), folder.path().string());
    ASSERT_EQ(p.exitCode, 0) << "the request did not end: " << p.output;
    EXPECT_NE(p.output.find(expect), std::string::npos) << p.output;
    const long grownMiB = (p.peakKiB - idle.peakKiB) / 1024;
    EXPECT_LT(grownMiB, allowed) << "peak " << p.peakKiB / 1024 << " MiB, idle " << idle.peakKiB / 1024;
    std::printf("%s %s: peak +%ld MiB (allowed %ld): %s", kind.name, path, grownMiB, allowed,
                p.output.substr(p.output.find('\n') + 1).c_str());
  }
}

const char* kTooLarge = "body larger than the limit";

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfRequest, RequestMemory,
    ::testing::Values(
        Kind{"version", 32, {{"/endless", kTooLarge}, {"/huge", kTooLarge}, {"/bomb.json", "failed"}}},
        Kind{"feed", 32, {{"/endless", kTooLarge}, {"/huge", kTooLarge}, {"/bomb.json", "failed"}}},
        Kind{"reco", 32, {{"/endless", "failed"}, {"/huge", "failed"}, {"/bomb.json", "failed"}}},
        // The picture bomb is decoded reduced, within the content budget.
        Kind{"picture", 64, {{"/endless", kTooLarge}, {"/huge", kTooLarge}, {"/bomb.png", "ok"}}},
        // The largest body a use keeps is 128 MiB; 300 MB over the normal peak is the app's budget.
        Kind{"bundle", 286, {{"/endless", kTooLarge}, {"/huge", kTooLarge}, {"/bomb.glb", ""}}},
        Kind{"video", 160, {{"/jpegs.mp4", "failed"}, {"/endless", "failed"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
