// The house rule for awaited statements: no lambda and no braced temporary in a statement that
// holds a co_await, co_yield or co_return with a value.
//
// Why: the toolchain's C++ compiler (GCC 12, Debian 12) destroys the members of such a temporary
// twice when the full-expression holds a co_await. A lambda that captures a Ref then gives its
// object's life token back twice; the last holder of that token (a button's call, at scene
// teardown) reads freed memory. Start the task or build the callback in a statement of its own
// and await the handle:
//
//   BundleFetcher::Progress progress = [self](auto got, auto total) { ... };
//   platform::TaskHandle fetch = startTask(BundleFetcher::download(url, 1, keep, 0, std::move(progress)));
//   co_await fetch;
//
// The scan below reads every source file of the tree; the table checks the scan itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The text with comments, string and character literals blanked (same length, lines kept).
std::string codeOnly(const std::string& s) {
  std::string out = s;
  std::size_t i = 0;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      std::size_t end = s.find('\n', i);
      if (end == std::string::npos) end = s.size();
      blank(i, end);
      i = end;
    } else if (s.compare(i, 2, "/*") == 0) {
      std::size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 2;
      blank(i, end);
      i = end;
    } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
      std::size_t open = s.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = s.find(close, open);
      end = end == std::string::npos ? s.size() : end + close.size();
      blank(i + 1, end);
      i = end;
    } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
      // A quote after a hex digit is a digit separator (1'000), not a character literal.
      const char q = s[i];
      std::size_t k = i + 1;
      while (k < s.size() && s[k] != q && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
      blank(i + 1, k);
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Finding {
  int line;
  std::string statement;
};

// Statements with a co_await / co_yield / co_return that hold a lambda or a braced temporary.
std::vector<Finding> awaitedTemporaries(const std::string& source) {
  const std::string code = codeOnly(source);
  std::vector<Finding> found;
  for (const char* keyword : {"co_await", "co_yield", "co_return"}) {
    const std::string kw = keyword;
    for (std::size_t at = code.find(kw); at != std::string::npos; at = code.find(kw, at + kw.size())) {
      if ((at > 0 && identChar(code[at - 1])) ||
          (at + kw.size() < code.size() && identChar(code[at + kw.size()])))
        continue;
      // Back to the start of the statement.
      std::size_t begin = at;
      int paren = 0, brace = 0;
      while (begin > 0) {
        const char c = code[begin - 1];
        if (c == ')' || c == ']') ++paren;
        else if (c == '(' || c == '[') --paren;
        else if (c == '}') {
          // The end of an earlier block, unless an operator or a comma goes on from it.
          std::size_t next = begin;
          while (next < at && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
          const bool goesOn = std::string_view(",).-+*/?:<>=&|").find(code[next]) != std::string_view::npos;
          if (paren == 0 && !goesOn) break;
          ++brace;
        } else if (c == '{') {
          if (brace == 0) break;  // the block the statement is in
          --brace;
        } else if (c == ';' && paren == 0 && brace == 0) {
          break;
        }
        --begin;
      }
      // On to its end.
      std::size_t end = at + kw.size();
      paren = 0;
      brace = 0;
      for (; end < code.size(); ++end) {
        const char c = code[end];
        if (c == '(' || c == '[') ++paren;
        else if (c == ')' || c == ']') {
          if (--paren < 0) break;  // the condition of an if or while ends
        } else if (c == '{') {
          ++brace;
        } else if (c == '}') {
          if (--brace < 0) break;
        } else if (c == ';' && paren == 0 && brace == 0) {
          break;
        }
      }
      bool bad = false;
      for (std::size_t k = begin; k < end && !bad; ++k) {
        if (code[k] == '{') bad = true;
        if (code[k] == '[') {
          // A lambda's capture list, not an index: nothing that can be indexed stands before it.
          std::size_t p = k;
          while (p > begin && std::isspace(static_cast<unsigned char>(code[p - 1]))) --p;
          const char before = p > begin ? code[p - 1] : '(';
          if (!identChar(before) && before != ')' && before != ']') bad = true;
        }
      }
      if (!bad) continue;
      std::string text = source.substr(begin, end - begin);
      std::istringstream words(text);
      std::string w, flat;
      while (words >> w) flat += (flat.empty() ? "" : " ") + w;
      const int line = 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<long>(at), '\n'));
      found.push_back({line, flat});
    }
  }
  return found;
}

TEST(CoroutineRules, TheScanFindsLambdasAndBracedTemporariesInAwaitedStatementsOnly) {
  struct Case {
    const char* code;
    bool flagged;
  };
  const Case cases[] = {
      {"co_await startTask(download(url, [self](int) { use(self); }));", true},
      {"co_await startTask(download(url, 1, keep, n > 0 ? n : 0,\n    [self](int) {}));", true},
      {"co_await take(Holder{self});", true},
      {"co_await take(Holder{.p = self});", true},
      {"auto r = co_await take([&] { return 1; });", true},
      {"if (co_await check([x] { return x; })) { go(); }", true},
      {"use(Holder{n}, co_await next());", true},
      {"co_return Result{value};", true},
      {"co_await fetch;", false},
      {"co_await platform::wait::seconds(delays[i]);", false},
      {"co_await requests[next];", false},
      {"co_await startTask(row.download(*this, url, force));", false},
      {"auto f = [self] { use(self); };\nco_await startTask(download(url, std::move(f)));", false},
      {"if (ready) { start(); }\nco_await platform::wait::nextFrame();", false},
      {"for (auto& t : tasks) { co_await t; }", false},
      {"co_await show(\"{ not code [x] }\");  // {braces} [in] a comment", false},
      {"co_return;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(!awaitedTemporaries(c.code).empty(), c.flagged);
  }
}

TEST(CoroutineRules, NoSourceFileAwaitsALambdaOrABracedTemporary) {
  namespace fs = std::filesystem;
  const fs::path root = QIRO_SOURCE_DIR;
  std::size_t files = 0, awaited = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (it->is_directory()) {
      // Build trees and hidden folders hold no sources of ours.
      if (name.rfind("build", 0) == 0 || name.rfind('.', 0) == 0) it.disable_recursion_pending();
      continue;
    }
    const std::string ext = p.extension().string();
    if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc") continue;
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    ++files;
    if (source.find("co_") != std::string::npos) ++awaited;
    if (p.filename() == "coroutine_rules_test.cpp") continue;  // its table holds the bad forms
    for (const Finding& f : awaitedTemporaries(source))
      ADD_FAILURE() << fs::relative(p, root).string() << ":" << f.line
                    << ": a lambda or braced temporary in an awaited statement (the compiler destroys it "
                       "twice); build it in a statement of its own: "
                    << f.statement;
  }
  EXPECT_GT(files, 100u) << "the source tree was not found at " << root;
  EXPECT_GT(awaited, 10u);
}

}  // namespace
