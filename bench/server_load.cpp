// Load benchmark of the content server on loopback: requests per second and latency (p50 / p99)
// for the version check, the announcement feed and a content file, each with and without
// keep-alive, beside a plain static-file server (cpp-httplib's mount point) serving the same file
// in the same run. The whole process is pinned to one core, so the figures compare the servers'
// own cost per request, not the machine's core count. Bounded: each case runs for a fixed time.
//
//   build/dev/bench/qiro-server-bench [seconds per case, default 2]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/content_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSecret = "bench-secret-0123456789abcdef0123";
// Each client waits for its reply before it sends again, so at most this many requests are in
// flight at once.
constexpr int kClients = 4;

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // connection the server has closed into an error return; a SIGPIPE would end the whole
    // benchmark.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one reply (head and a Content-Length body); `buffer` keeps what came after it. False on
// a closed or broken connection; `closing` when the server said it closes after this reply.
bool readReply(int fd, std::string& buffer, int& status, bool& closing) {
  char chunk[65536];
  std::size_t headEnd;
  // The buffer is searched before the first recv, because it may already hold bytes left from the
  // previous reply.
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  std::string head = buffer.substr(0, headEnd);
  // Header names are case-insensitive, so the searches below run on a lowercased copy; the body in
  // the buffer is not touched.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The status follows the 9 characters of "http/1.1 ", so "http/1.1 200 ok" gives 200.
  status = std::atoi(head.c_str() + 9);
  std::size_t length = 0;
  // The leading line break ties the match to the start of a header line, and 17 is the length of
  // the searched text; strtoul skips the space after it. Without the header the length stays 0 and
  // the reply ends with its head.
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  closing = head.find("\r\nconnection: close") != std::string::npos;
  // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a 65536-byte body makes 65640.
  const std::size_t total = headEnd + 4 + length;
  while (buffer.size() < total) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  buffer.erase(0, total);
  return true;
}

struct Figures {
  double perSecond = 0, p50 = 0, p99 = 0;
  long errors = 0;
};

// Runs a closed loop of kClients threads against one port until the time is up. Failed requests
// are counted in errors and add no latency sample, so they lower the rate.
Figures load(int port, const std::string& request, bool keepAlive, double seconds) {
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<long> errors{0};
  // The deadline is checked only between requests; one already under way is finished and counted.
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      std::vector<double> mine;
      int fd = -1;
      std::string buffer;
      while (Clock::now() < end) {
        if (fd < 0) {
          fd = connectTo(port);
          // Leftover bytes of the old connection would otherwise be read as the start of the new
          // one's first reply.
          buffer.clear();
          if (fd < 0) {
            ++errors;
            continue;
          }
        }
        // The clock starts after the connect, so without keep-alive the connection setup lowers
        // requests per second but does not show in the latencies.
        const auto start = Clock::now();
        int status = 0;
        bool closing = false;
        if (!sendAll(fd, request) || !readReply(fd, buffer, status, closing) || status != 200) {
          ++errors;
          ::close(fd);
          fd = -1;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A server may end a kept connection after a number of requests; reconnecting here keeps
        // that from counting as an error.
        if (!keepAlive || closing) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
      // Samples are merged once per thread, after its loop, so the lock costs nothing while
      // requests are being timed.
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : clients) t.join();
  Figures f;
  f.errors = errors;
  // With no samples the indexing below would be out of range, so only the error count is returned.
  if (latencies.empty()) return f;
  std::sort(latencies.begin(), latencies.end());
  f.perSecond = static_cast<double>(latencies.size()) / seconds;
  f.p50 = latencies[latencies.size() / 2];
  // With 250 samples p50 is the sorted element 125 and p99 is element 247 (250 * 99 / 100, rounded
  // down).
  f.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  return f;
}

// HTTP/1.1 connections persist by default, so only the case without keep-alive needs a Connection
// header.
std::string post(const std::string& path, const std::string& form, bool keepAlive) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         "Content-Length: " + std::to_string(form.size()) + "\r\n" + (keepAlive ? "" : "Connection: close\r\n") +
         "\r\n" + form;
}

std::string get(const std::string& path, bool keepAlive) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 0.2.
  const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 2.0;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);  // this thread, and every thread started from here on

  char pattern[] = "/tmp/qiro-server-bench-XXXXXX";
  // mkdtemp writes the final name into the array, which therefore must be writable and is used as
  // the path afterwards.
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir(pattern);
  std::filesystem::create_directories(dir / "content");
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // server reads it.
  std::ofstream(dir / "content" / "clip.bin", std::ios::binary) << std::string(64 * 1024, 'c');

  server::ContentServer srv({.dbPath = (dir / "qiro.db").string(), .contentDir = (dir / "content").string(),
                             .secret = kSecret, .log = [](std::string_view) {}});
  if (!srv.start()) {
    std::fprintf(stderr, "server: %s\n", srv.error().c_str());
    return 1;
  }
  srv.database().setVersion("Android", "1.2.0");
  for (int i = 0; i < 20; ++i) {
    srv.database().addAnnouncement({.title = "Announcement " + std::to_string(i), .content = std::string(300, 'x'),
                                    .thumbnail = "http://127.0.0.1/t" + std::to_string(i) + ".png", .published = 1});
  }

  httplib::Server baseline;
  baseline.set_mount_point("/static", (dir / "content").string());
  baseline.set_keep_alive_max_count(100);
  // Binding before the thread starts makes the port known here; listen_after_bind then blocks
  // until stop().
  const int baselinePort = baseline.bind_to_any_port("127.0.0.1");
  std::thread baselineThread([&] { baseline.listen_after_bind(); });
  while (!baseline.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string form = std::string("secretmessage=") + kSecret;
  std::printf("one core, %d clients, %.1f s per case\n\n", kClients, seconds);
  std::printf("| case | keep-alive | req/s | p50 ms | p99 ms | errors | req/s vs static file |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (bool keepAlive : {true, false}) {
    // The baseline runs first in each keep-alive mode, because the rows below divide by its rate:
    // 12000 against 16000 requests per second prints 0.75.
    const Figures base = load(baselinePort, get("/static/clip.bin", keepAlive), keepAlive, seconds);
    struct Case {
      const char* name;
      std::string request;
    } cases[] = {
        {"version check", post("/vopa/qiro/api/version", form, keepAlive)},
        {"feed (20 rows)", post("/vopa/qiro/api/annoucements/listann", form, keepAlive)},
        {"content file 64 KiB", get("/vopa/qiro/content/clip.bin", keepAlive)},
    };
    auto row = [&](const char* name, const Figures& f) {
      std::printf("| %s | %s | %.0f | %.3f | %.3f | %ld | %.2f |\n", name, keepAlive ? "yes" : "no", f.perSecond, f.p50,
                  f.p99, f.errors, base.perSecond > 0 ? f.perSecond / base.perSecond : 0.0);
    };
    row("static file 64 KiB (baseline)", base);
    for (const Case& c : cases) row(c.name, load(srv.port(), c.request, keepAlive, seconds));
  }
  // stop() makes the listening call return; joining before it would wait forever.
  baseline.stop();
  baselineThread.join();
  srv.stop();
  // With an error code, a failed removal does not throw at the end of a finished run.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
