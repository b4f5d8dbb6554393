// qiro-server: the content server program and its admin commands (usage: qiro-server help).
#include <pthread.h>
#include <signal.h>

#include <iostream>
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
  return server::runCli(args, env);
}
