// A content path from a request: it must resolve inside the content folder or not at all.
#include "server/content_files.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path root = [] {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qiro-fuzz-content-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "a.png") << "a";
    std::ofstream(dir / "sub" / "b.mp4") << "b";
    return std::filesystem::canonical(dir);
  }();
  const server::ContentFile file =
      server::resolveContentPath(root, std::string_view(reinterpret_cast<const char*>(data), size));
  if (file.result == server::ContentLookup::found) {
    const auto rel = file.path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") std::abort();  // a path that left the content folder
  }
  (void)server::contentTypeFor(file.path);
  return 0;
}
