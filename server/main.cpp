// qiro-server: the content server program and its admin commands (usage: qiro-server help).
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "server/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  server::CliEnvironment env{std::cout, std::cerr, {}, {}};

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (!args.empty() && args[0] == "serve") {
    // Blocked before the server starts its threads, so that they inherit the mask and only the
    // main thread takes the signal, in sigwait, outside any handler: it can then stop cleanly.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    env.waitForStop = [&stopSignals] {
      int signal = 0;
      sigwait(&stopSignals, &signal);
    };
  }
  // A password typed at a terminal is not echoed; piped in, it is one line of standard input.
  env.readPassword = []() -> std::optional<std::string> {
    bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
      std::cerr << "password: " << std::flush;
    } else {
      terminal = false;
    }
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
      std::cerr << "\n";
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  return server::runCli(args, env);
}
