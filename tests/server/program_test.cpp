// Runs the qiro-server program itself: start, one request, SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <nlohmann/json.hpp>

#include "tests/server/support.h"

extern char** environ;

namespace {

using server_test::kSecret;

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
    fds[i] = -1;
  }
};

// The child process, killed if a test ends early.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, Pipe& out, Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, out.fds[0]);
  posix_spawn_file_actions_addclose(&actions, err.fds[0]);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("QIRO_SECRET=", 0) != 0) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = {QIRO_SERVER_PROGRAM};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Child child;
  int rc = posix_spawn(&child.pid, QIRO_SERVER_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + std::string(QIRO_SERVER_PROGRAM));
  out.closeEnd(1);
  err.closeEnd(1);
  return child;
}

// Reads until a line break arrives or the time is up.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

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
  Child child =
      spawn({"serve", "--db", (dir / "q.db").string(), "--content", (dir / "content").string(), "--port", "0"},
            {std::string("QIRO_SECRET=") + kSecret}, out, err);

  std::string line = readLine(out.fds[0], std::chrono::seconds(20));
  const std::string prefix = "qiro-server listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << "first line: " << line;
  int port = std::stoi(line.substr(prefix.size()));
  EXPECT_EQ(line.substr(line.find('/', prefix.size())), "/vopa/qiro\n");

  httplib::Client client("127.0.0.1", port);
  auto reply = client.Post("/vopa/qiro/api/version", "secretmessage=" + std::string(kSecret),
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply->body)["message"]["Version"]["Android"], "0");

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

TEST(ServerProgram, RefusesToStartWithoutASecret) {
  server_test::TempDir dir;
  Pipe out, err;
  Child child = spawn({"serve", "--db", (dir / "q.db").string(), "--content", dir.path().string()}, {}, out, err);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(readAll(err.fds[0]).find("no shared secret"), std::string::npos);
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

}  // namespace
