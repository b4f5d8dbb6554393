// The one list of trace kinds against the README's trace table and against what the code emits.
#include "apps/qiro/app.h"
#include "platform/runtime/trace_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> listed() {
  std::set<std::string> kinds;
  for (std::string_view k : platform::trace::all) kinds.insert(std::string(k));
  return kinds;
}

// The first word of each code span in the first cell of each row of the README's trace table.
std::set<std::string> documented() {
  std::ifstream in(qiro::sourceDir() + "/README.md");
  std::set<std::string> kinds;
  bool inSection = false, inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
      inSection = line == "### Trace";
      inTable = false;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("| kind", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) {
      inTable = false;
      continue;
    }
    const std::string cell = line.substr(2, line.find(" | ") - 2);
    static const std::regex span("`([^` ]+)[^`]*`");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), span); it != std::sregex_iterator(); ++it)
      kinds.insert((*it)[1].str());
  }
  return kinds;
}

TEST(TraceKinds, TheListAndTheReadmesTableNameTheSameKinds) {
  const auto kinds = listed();
  EXPECT_EQ(kinds.size(), platform::trace::all.size()) << "a kind is listed twice";
  EXPECT_EQ(documented(), kinds);
}

TEST(TraceKinds, CodeThatEmitsAKindByItsTextUsesAListedOne) {
  // Kinds are meant to be emitted through their constants; a literal one must at least be listed.
  static const std::regex literal(R"(trace::emit\(\s*"([^"]*)\")");
  const auto kinds = listed();
  const std::filesystem::path root = qiro::sourceDir();
  int files = 0;
  for (const char* folder : {"platform", "content", "apps", "shell", "scan", "legacy_scan", "reco", "announcements",
                             "settings", "location", "test_scenes"}) {
    if (!std::filesystem::exists(root / folder)) continue;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      for (auto it = std::sregex_iterator(s.begin(), s.end(), literal); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(kinds.count((*it)[1].str())) << entry.path() << " emits the unlisted kind '" << (*it)[1] << "'";
    }
  }
  EXPECT_GT(files, 50) << "the source tree was found";
}

}  // namespace
