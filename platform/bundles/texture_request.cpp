/*
 * Takes a picture from download to texture in two stages, transfer and then background decode. The
 * state has no thread or callback of its own: it advances only when someone asks. Every getter
 * except url() goes through isDone(), which runs State::poll(), so a caller that keeps asking is
 * what moves the request along. Copies of a request share one State, so progress or disposal
 * through one shows in the others.
 */
#include "platform/bundles/texture_request.h"

#include "platform/images/background_decode.h"
#include "platform/images/codec.h"
#include "platform/net/http.h"
#include "platform/render/texture.h"

namespace platform::bundles {

struct TextureRequest::State {
  http::Request http;
  bool transferring = true;
  images::PendingDecode decoding;  // the reply, decoded on the picture worker
  std::string url;
  bool done = false;
  long status = 0;
  std::string error;
  std::shared_ptr<render::Texture2D> texture;
  std::uint64_t received = 0, expected = 0;  // of the transfer, kept after it ends

  void poll() {
    if (done) return;
    // The counters are read before the end check, since the transfer is disposed below and its
    // last values must outlive it.
    if (transferring) {
      received = http.bytesReceived();
      expected = http.bytesExpected();
    }
    if (transferring && http.isDone()) {
      transferring = false;
      status = http.status();
      if (http.failed()) {
        error = http.error();
        done = true;
      } else {
        decoding = images::decodeInBackground(http.takeBytes(), images::limitsFor(images::PictureUse::content));
      }
      http.dispose();
    }
    // Deliberately no else branch: a reply handed over in this same poll is tested at once. After
    // a failed transfer the handle is still the default one, so valid() is false and the error set
    // above stands.
    if (decoding.valid() && decoding.isDone()) {
      images::DecodeResult r = decoding.take();
      decoding = {};
      if (r) texture = std::make_shared<render::Texture2D>(std::move(*r.value));
      else error = "the reply is no picture: " + r.error;
      done = true;
    }
  }
};

TextureRequest::TextureRequest() = default;
TextureRequest::TextureRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

bool TextureRequest::isDone() const {
  if (!state_) return true;
  state_->poll();
  return state_->done;
}

// False while the request still runs. Once done, the missing texture alone decides, which covers a
// missing state, a failed transfer, an undecodable reply and a disposal.
bool TextureRequest::failed() const { return isDone() && !(state_ && state_->texture); }

const std::string& TextureRequest::error() const {
  static const std::string none = "no request";
  if (!state_) return none;
  isDone();
  return state_->error;
}

long TextureRequest::status() const {
  if (!state_ || !isDone()) return 0;
  return state_->status;
}

const std::string& TextureRequest::url() const {
  static const std::string none;
  return state_ ? state_->url : none;
}

std::shared_ptr<render::Texture2D> TextureRequest::texture() const {
  if (!state_ || !isDone()) return nullptr;
  return state_->texture;
}

std::uint64_t TextureRequest::bytesReceived() const {
  if (!state_) return 0;
  isDone();
  return state_->received;
}

std::uint64_t TextureRequest::bytesExpected() const {
  if (!state_) return 0;
  isDone();
  return state_->expected;
}

void TextureRequest::dispose() {
  // A finished request keeps its texture and error; only a running one turns into a failure here.
  if (!state_ || state_->done) return;
  state_->http.dispose();
  state_->decoding = {};
  state_->done = true;
  state_->error = "request disposed";
}

TextureRequest requestTexture(std::string url) {
  auto s = std::make_shared<TextureRequest::State>();
  // Copied before the string is moved into http::get() below.
  s->url = url;
  // Content pictures: a download that stops moving fails like a content bundle.
  http::Limits limits = http::limitsFor(http::Use::picture);
  limits.firstByteSec = limits.stallSec = http::contentStallSeconds();
  s->http = http::get(std::move(url), limits);
  return TextureRequest(s);
}

}  // namespace platform::bundles
