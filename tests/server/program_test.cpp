// Runs the qiro-server program itself: start, one request, SIGTERM; oversized heads, a header
// flood and slow clients, with the program's own memory and threads read from /proc.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <utility>
#include <nlohmann/json.hpp>

#include "tests/server/support.h"

// POSIX leaves it to the program to declare this; spawn() copies it so that the child inherits the
// environment minus one variable.
extern char** environ;

namespace {

using server_test::connectTo;
using server_test::kSecret;

// Owns both ends of a pipe, fds[0] for reading and fds[1] for writing. An end that is already
// closed is marked -1, which is how the destructor knows to leave it alone.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void closeEnd(int i) {
    close(fds[i]);
    // Without the mark the destructor would close this number a second time, and by then it may
    // belong to another open file or socket.
    fds[i] = -1;
  }
};

// The child process, killed if a test ends early.
struct Child {
  pid_t pid = -1;
  Child() = default;
  // The source is left at -1, so just one Child kills and reaps the process.
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // The test for a positive pid matters: kill() with -1 would signal every process the user may
    // signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Blocks until the child exits and returns the raw wait status, to be read with WIFEXITED and
  // WEXITSTATUS. There is no time limit, so the tests call it where the program is bound to end.
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Once reaped, the number can be given to a new process; forgetting it keeps the destructor
    // from killing a stranger.
    pid = -1;
    return status;
  }
};

// Starts the server program with its stdout going to `out` and its stderr to `err`. The caller
// keeps the read ends and must keep both pipes alive for as long as it reads. Throws if the
// program cannot be started.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, Pipe& out, Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, out.fds[0]);
  posix_spawn_file_actions_addclose(&actions, err.fds[0]);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    // A secret set in the developer's own shell is dropped, so a test that passes none really
    // starts the program without one.
    if (std::string(*e).rfind("QIRO_SECRET=", 0) != 0) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  // The pointers are taken only after the vector is complete: a later insertion could move the
  // strings and leave the pointers dangling.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = {QIRO_SERVER_PROGRAM};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Child child;
  // posix_spawn returns the error number itself, so success is 0 and errno is not consulted.
  int rc = posix_spawn(&child.pid, QIRO_SERVER_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + std::string(QIRO_SERVER_PROGRAM));
  // The child has its own copies of the write ends. If the parent kept these open, readAll() would
  // wait forever, as a pipe reports its end only when its last writer is gone.
  out.closeEnd(1);
  err.closeEnd(1);
  return child;
}

// Reads until a line break arrives or the time is up.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    // Recomputed for each byte, so the limit covers the whole line rather than each wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both end the loop; the caller gets whatever part of the line has
    // come so far.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    // One byte at a time, so nothing after the line break is consumed and a later readAll() on the
    // same pipe still finds it.
    if (read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

// Reads until the last write end is closed. After the child has exited this drains what the pipe
// still holds and then returns.
std::string readAll(int fd) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

TEST(ServerProgram, ServesUntilSigtermAndThenExitsCleanly) {
  server_test::TempDir dir;
  std::filesystem::create_directories(dir / "content");
  Pipe out, err;
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
  // taken from the first output line.
  Child child =
      spawn({"serve", "--db", (dir / "q.db").string(), "--content", (dir / "content").string(), "--port", "0"},
            {std::string("QIRO_SECRET=") + kSecret}, out, err);

  std::string line = readLine(out.fds[0], std::chrono::seconds(20));
  const std::string prefix = "qiro-server listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << "first line: " << line;
  // stoi stops at the first character that is no digit: "41233/vopa/qiro" gives 41233.
  int port = std::stoi(line.substr(prefix.size()));
  EXPECT_EQ(line.substr(line.find('/', prefix.size())), "/vopa/qiro\n");

  httplib::Client client("127.0.0.1", port);
  auto reply = client.Post("/vopa/qiro/api/version", "secretmessage=" + std::string(kSecret),
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply->body)["message"]["Version"]["Android"], "0");

  // Asserted, because wait() below would block forever if the signal had not been delivered.
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string log = readAll(err.fds[0]);
  EXPECT_NE(log.find("qiro-server: POST /vopa/qiro/api/version 200"), std::string::npos) << log;
  EXPECT_NE(log.find("qiro-server: stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos);
  EXPECT_EQ(readAll(out.fds[0]).find(kSecret), std::string::npos);
}

// The program has to give up by itself here, which is why wait() follows without a signal.
TEST(ServerProgram, RefusesToStartWithoutASecret) {
  server_test::TempDir dir;
  Pipe out, err;
  Child child = spawn({"serve", "--db", (dir / "q.db").string(), "--content", dir.path().string()}, {}, out, err);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readAll(err.fds[0]).find("no shared secret"), std::string::npos);
  // No database file was left behind, so the secret is checked before the database is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "q.db"));
}

TEST(ServerProgram, BadArgumentsExitWith2) {
  Pipe out, err;
  Child child = spawn({"serve", "--port"}, {}, out, err);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(readAll(err.fds[0]).find("usage:"), std::string::npos);
}

// ---- the program under a header flood and slow clients -----------------------------------------

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send() may take only a part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the server into an error return; a SIGPIPE would end the whole test program.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A field of /proc/PID/status ("VmHWM", "VmRSS", "Threads"), as a number.
long procStatus(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmHWM:     5120 kB" atol skips the blanks behind the colon and stops at the unit,
    // giving 5120.
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  // The process is gone or has no such field.
  return -1;
}

// A server with one content file, ready for requests once `port` is above 0. The order of the
// members matters: start() runs while `child` is initialised and uses `dir`, `out` and `err`, so
// they come first. Destruction goes the other way, killing the process before its pipes and folder
// go.
struct RunningServer {
  server_test::TempDir dir;
  Pipe out, err;
  Child child;
  int port = 0;
  RunningServer() : child(start()) {
    std::string line = readLine(out.fds[0], std::chrono::seconds(30));
    const std::string prefix = "qiro-server listening on http://127.0.0.1:";
    // Without the expected line the port stays 0; a constructor cannot use ASSERT, so the tests
    // check the port themselves.
    if (line.rfind(prefix, 0) == 0) port = std::stoi(line.substr(prefix.size()));
  }
  Child start() {
    std::filesystem::create_directories(dir / "content");
    std::ofstream(dir / "content" / "poster.png") << std::string(4096, 'p');
    return spawn({"serve", "--db", (dir / "q.db").string(), "--content", (dir / "content").string(), "--port", "0"},
                 {std::string("QIRO_SECRET=") + kSecret}, out, err);
  }
  // A real client's version check, on a connection of its own.
  int versionStatus() const {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto reply = client.Post("/vopa/qiro/api/version", "secretmessage=" + std::string(kSecret),
                             "application/x-www-form-urlencoded");
    // 0 stands for no reply at all, which no HTTP status can be confused with.
    return reply ? reply->status : 0;
  }
};

// "HTTP/1.1 " is 9 characters long and the status takes the next three, so "HTTP/1.1 414 ..."
// gives 414. Anything shorter or different gives 0.
int statusOf(const std::string& reply) {
  return reply.rfind("HTTP/1.1 ", 0) == 0 && reply.size() >= 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
}

TEST(ServerProgram, OversizedRequestHeadsAreAnsweredWithTheirStatusAndClosed) {
  RunningServer srv;
  ASSERT_GT(srv.port, 0);
  std::string manyHeaders;
  for (int i = 0; i < 200; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  // Each row breaks one rule of the request head. The last one announces 2,000,000,000 bytes and
  // sends none, so its answer has to come from the head alone.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"request line", "GET /vopa/qiro/content/" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"header count", "GET /vopa/qiro/content/poster.png HTTP/1.1\r\n" + manyHeaders + "\r\n", 431},
      {"header bytes", "GET /vopa/qiro/content/poster.png HTTP/1.1\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n", 431},
      {"two lengths", "POST /vopa/qiro/api/version HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc", 400},
      {"announced body", "POST /vopa/qiro/api/version HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    int fd = connectTo(srv.port);
    ASSERT_GE(fd, 0);
    sendAll(fd, c.request);  // the server may stop reading (and close) before all of it is sent
    // Returns as soon as the server closes the connection; the 10 seconds are spent only if it
    // does not.
    std::string reply = server_test::receiveFor(fd, 10);
    close(fd);
    EXPECT_EQ(statusOf(reply), c.status) << c.name << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
  }
  EXPECT_EQ(srv.versionStatus(), 200);
}

TEST(ServerProgram, AHeaderFloodAndAHundredSlowClientsCostBoundedMemoryAndThreadsWhileRealRequestsAreAnswered) {
  RunningServer srv;
  ASSERT_GT(srv.port, 0);
  ASSERT_EQ(srv.versionStatus(), 200);
  // VmHWM is the peak of resident memory and does not fall again, so a short spike between the two
  // readings still counts. It is read after one request, which keeps first-use allocations out of
  // the difference.
  const long baseKiB = procStatus(srv.child.pid, "VmHWM");
  ASSERT_GT(baseKiB, 0);

  // Three connections each try to send 64 MiB of header lines; the server stops reading at its limit.
  std::vector<std::thread> floods;
  // Each thread writes only its own element and the vector is not resized; the main thread reads
  // the values after the joins.
  std::vector<std::size_t> sent(3, 0);
  for (int i = 0; i < 3; ++i) {
    floods.emplace_back([&, i] {
      int fd = connectTo(srv.port);
      if (fd < 0) return;
      const std::string chunk = "X-Flood: " + std::string(64 * 1024, 'f') + "\r\n";
      // No blank line follows, so the head stays unfinished however many lines are added.
      sendAll(fd, "GET /vopa/qiro/content/poster.png HTTP/1.1\r\nHost: x\r\n");
      // A send that blocks means the server stopped reading; the socket's own buffers fill first.
      timeval limit{2, 0};
      // Without the timeout a blocked send would hang this thread and the join below. A timed-out
      // send makes sendAll() return false, and that chunk is not counted.
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      while (sent[i] < 64u * 1024 * 1024 && sendAll(fd, chunk)) sent[i] += chunk.size();
      close(fd);
    });
  }

  // A hundred slow clients hang on: idle ones that never send, tricklers of a head, and bodies
  // announced but never sent.
  std::vector<int> slow;
  // By i % 3: clients 0, 3, 6 stay silent, 1, 4, 7 stop in the middle of a header name, and 2, 5,
  // 8 send 6 of the 60000 bytes they announced.
  for (int i = 0; i < 100; ++i) {
    int fd = connectTo(srv.port);
    ASSERT_GE(fd, 0) << "client " << i;
    if (i % 3 == 1) sendAll(fd, "GET /vopa/qiro/content/poster.png HTTP/1.1\r\nHo");
    if (i % 3 == 2) sendAll(fd, "POST /vopa/qiro/api/version HTTP/1.1\r\nContent-Length: 60000\r\n\r\nsecret");
    slow.push_back(fd);
  }
  // While they hang on (and keep trickling), real clients are answered.
  int answered = 0;
  for (int round = 0; round < 5; ++round) {
    // Starting at 1 in steps of 3 picks exactly the clients with an unfinished head; each gets one
    // more byte per round, growing "Ho" to "Hos", "Hoss" and so on.
    for (std::size_t i = 1; i < slow.size(); i += 3) sendAll(slow[i], "s");
    answered += srv.versionStatus() == 200;
  }
  EXPECT_EQ(answered, 5);
  // Read while the slow clients are still connected; after they close, the figure would say
  // nothing.
  const long threads = procStatus(srv.child.pid, "Threads");
  for (auto& t : floods) t.join();
  // Far below the 64 MiB each flood tries to send, yet with room for what the sockets' own buffers
  // swallow.
  for (int i = 0; i < 3; ++i) EXPECT_LT(sent[i], 16u * 1024 * 1024) << "the server kept reading a flood";

  const long grownKiB = procStatus(srv.child.pid, "VmHWM") - baseKiB;
  // Both sides are in KiB, so the bound is 64 MiB, against the 192 MiB the three floods try to
  // send together.
  EXPECT_LT(grownKiB, 64 * 1024) << "the server's peak grew by " << grownKiB / 1024 << " MiB";
  // One worker per connection being read, from a pool of fixed size.
  EXPECT_LE(threads, 256 + 16) << "threads";
  std::printf("server peak grew by %ld KiB, %ld threads with 100 slow clients; floods cut after %zu, %zu, %zu bytes\n",
              grownKiB, threads, sent[0], sent[1], sent[2]);
  EXPECT_EQ(srv.versionStatus(), 200);
  for (int fd : slow) close(fd);
  EXPECT_EQ(srv.versionStatus(), 200);
}

}  // namespace
