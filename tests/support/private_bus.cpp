/*
 * Starts a dbus-daemon child from a configuration written to a temporary folder and reads its
 * address from its standard output. The constructor does all the work; a step that fails leaves a
 * text in problem_ and address_ empty. The destructor ends the child and waits for it before the
 * folder's owner is destroyed.
 */
#include "tests/support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testsupport {

namespace {

// Reads the first line the daemon prints, waiting at most a few seconds for it.
std::string readLine(int fd) {
  std::string line;
  // Only polls that time out are counted: 100 of 100 ms each, so about ten seconds of silence.
  for (int waited = 0; waited < 100;) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, 100);
    if (ready == 0) {
      ++waited;
      continue;
    }
    if (ready < 0) return {};
    char c = 0;
    // End of file, as when the daemon exits early, discards a partial line.
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

PrivateBus::PrivateBus() : dir_(std::make_unique<TempDir>("qiro-bus")) {
  const char* daemon = "/usr/bin/dbus-daemon";
  if (::access(daemon, X_OK) != 0) {
    problem_ = "dbus-daemon is not installed";
    return;
  }
  auto config = *dir_ / "bus.conf";
  {
    std::ofstream out(config);
    out << "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" << dir_->path().string() << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  // Both ends close in the child on exec; the copy made as descriptor 1 stays open. The parent
  // closes its own write end after the spawn, or it would never see end of file.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    problem_ = "no pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // Its complaints (about file limits in a container, say) are not the test's business.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string configArg = "--config-file=" + config.string();
  // Without --nofork the daemon could move to another process, and pid_ would no longer name it.
  std::vector<char*> argv = {const_cast<char*>(daemon), configArg.data(), const_cast<char*>("--nofork"),
                             const_cast<char*>("--print-address=1"), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, daemon, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    problem_ = "dbus-daemon did not start";
    return;
  }
  // Stored before the address is read, so a daemon that prints none is still ended.
  pid_ = pid;
  address_ = readLine(pipeFds[0]);
  ::close(pipeFds[0]);
  if (address_.empty()) problem_ = "dbus-daemon printed no address";
}

PrivateBus::~PrivateBus() {
  // The check matters: kill() with -1 would signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace testsupport
