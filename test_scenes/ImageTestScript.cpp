/*
 * Fetches a picture over HTTP and shows it on the object's own renderer. A single coroutine
 * follows the request frame by frame, decodes the bytes it brought, releases the request and only
 * then looks for a renderer, so the picture's size is logged even where nothing can show it.
 */
#include "test_scenes/ImageTestScript.h"
#include "shell/QIROUtility.h"

#include "platform/net/http.h"
#include "platform/render/components.h"
#include "platform/render/texture.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "shell/splashController.h"

#include <memory>
#include <utility>

void ImageTestScript::describe(platform::TypeBuilder<ImageTestScript>& t) {
  t.field("url", &ImageTestScript::url);
}

void ImageTestScript::start() { startTask(DownloadImage(QIROUtility::ServerUrl(url))); }

platform::Task ImageTestScript::DownloadImage(std::string imageUrl) {
  platform::log::info("imageURL : " + platform::log::redactUrl(imageUrl));
  platform::http::Request request = platform::http::get(imageUrl, platform::http::limitsFor(platform::http::Use::picture));
  // Polls once a frame instead of awaiting the request, so that the progress can be logged on the
  // way; without the yield the loop would block the frames.
  while (!request.isDone()) {
    platform::log::info("Download Progress : " + formatN0(request.progress() * 100.0) + "%");
    co_await platform::wait::nextFrame();
  }
  if (request.failed()) {
    platform::log::warning("There is an error downloading the files : " + request.error());
    co_await platform::wait::nextFrame();
  }

  // An error page may still carry a picture; whatever decodes is what the download yields.
  std::shared_ptr<platform::render::Texture2D> texture;
  // An empty body skips the decoding and leaves the texture null, which the size lines report as
  // 0.
  if (!request.bytes().empty()) texture = platform::render::Texture2D::decode(request.bytes(), "test image",
                                                            platform::images::limitsFor(platform::images::PictureUse::content));
  // Must follow the decoding, which reads the request's bytes.
  request.dispose();
  platform::log::info("Texture width : " + std::to_string(texture ? texture->width() : 0));
  platform::log::info("Texture height : " + std::to_string(texture ? texture->height() : 0));
  if (!texture) co_return;
  auto* renderer = gameObject().getComponent<platform::MeshRenderer>();
  if (!renderer) {
    platform::log::warning("ImageTestScript: no MeshRenderer on " + gameObject().path() + " for the picture");
    co_return;
  }
  renderer->material.setMainTexture(std::move(texture));
}
