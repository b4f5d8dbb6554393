// The operator's commands on a target folder and its client keys ("qiro-server target ...",
// "qiro-server client-key ..."); cli.cpp parses the line and calls in here.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace server {

struct RecoCommand {
  bool known = false;
  std::set<std::string> options = {};
  std::set<std::string> required = {};
  std::size_t positional = 0;
  bool anyPositional = false;  // one or more
};
// "target add", "client-key list", ...
RecoCommand recoCommandSpec(const std::string& command);

struct RecoArguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

struct RecoUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exit code as runCli's; never writes a client key's secret except the one line of "client-key add".
int runRecoCommand(const std::string& command, const RecoArguments& args, std::ostream& out, std::ostream& err);

}  // namespace server
