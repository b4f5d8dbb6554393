// A minimal PNG encoder for the demo pictures: 8-bit RGB, no interlacing, one zlib stream.
//
//   std::vector<std::uint8_t> rgb(width * height * 3);
//   auto png = server::encodePng(width, height, rgb);
#pragma once

#include <cstdint>
#include <vector>

namespace server {

// rgb: width * height pixels, row by row from the top, 3 bytes each. Throws std::invalid_argument
// when the size does not match.
std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace server
