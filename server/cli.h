// The qiro-server command line: "serve" and the admin subcommands on the database.
//
//   server::CliEnvironment env{std::cout, std::cerr};
//   env.waitForStop = [] { /* until SIGINT or SIGTERM */ };
//   return server::runCli({argv + 1, argv + argc}, env);
//
// Exit codes: 0 done, 1 the command failed (message on err), 2 bad arguments (usage on err).
// The shared secret and push tokens are never written to out or err.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace server {

struct CliEnvironment {
  std::ostream& out;
  std::ostream& err;
  // Environment lookup (QIRO_SECRET); unset: the process environment.
  std::function<std::optional<std::string>(const char* name)> getenv;
  // "serve" calls it once the server listens and stops the server when it returns.
  std::function<void()> waitForStop;
  // "user add" reads the password through it; unset: one line of std::cin. nullopt: no input.
  std::function<std::optional<std::string>()> readPassword = {};
};

int runCli(const std::vector<std::string>& args, CliEnvironment& env);

// The usage text that bad arguments print.
const char* cliUsage();

}  // namespace server
