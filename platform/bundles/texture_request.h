// A picture (PNG or JPEG) fetched with HTTP GET and decoded into a texture, for a frame task to
// wait for.
//
//   platform::bundles::TextureRequest r = platform::bundles::requestTexture(url);
//   co_await r;
//   if (r.failed()) platform::log::error("... : " + r.error());
//   else material.setMainTexture(r.texture());
//
// It fails like the HTTP request (network error, status >= 400) and also when the reply does
// not decode as a picture ("the reply is no picture: ..."). Beyond the HTTP client's own line for
// a failed transfer nothing here logs: the caller says what the picture was for. The transfer is
// released once it ends; the reply is decoded on the picture worker (platform/images/
// background_decode.h), so a frame never waits for a large picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::render {
class Texture2D;
}

namespace platform::bundles {

class TextureRequest {
 public:
  TextureRequest();  // done and failed: "no request"

  bool isDone() const;
  bool failed() const;
  const std::string& error() const;
  long status() const;
  const std::string& url() const;
  std::shared_ptr<render::Texture2D> texture() const;
  // Body bytes received so far and the length the reply announced (0: none announced, so the
  // share cannot be told). Once the transfer has ended they keep their last values.
  std::uint64_t bytesReceived() const;
  std::uint64_t bytesExpected() const;
  void dispose();

  struct State;

 private:
  friend TextureRequest requestTexture(std::string url);
  explicit TextureRequest(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

TextureRequest requestTexture(std::string url);

}  // namespace platform::bundles
