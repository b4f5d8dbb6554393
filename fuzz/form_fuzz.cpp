// A form body (application/x-www-form-urlencoded) as a client posts it to the server.
#include "server/form.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)server::parseForm(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
