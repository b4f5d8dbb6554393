/*
 * Slides the detail panel, fills its texts at once and loads its picture in a task of its own. A
 * cached file and a download both end in the panel's content image, and the placeholder takes over
 * when the panel is unloaded or a cached file yields no picture.
 */
#include "announcements/DetailViewController.h"

#include "announcements/ImageCache.h"
#include "platform/net/http.h"
#include "platform/runtime/log.h"
#include "platform/ui/resources.h"

void DetailViewController::describe(platform::TypeBuilder<DetailViewController>& t) {
  t.field("gM", &DetailViewController::gM);
  t.field("detailPanel", &DetailViewController::detailPanel);
  t.field("InSliderXPosition", &DetailViewController::InSliderXPosition);
  t.field("OutSliderXPosition", &DetailViewController::OutSliderXPosition);
  t.field("loadingImagePanel", &DetailViewController::loadingImagePanel);
  t.field("isInDetailView", &DetailViewController::isInDetailView);
  t.action("ToggleDetailView", &DetailViewController::ToggleDetailView);
  t.action("UnloadDetailPanel", &DetailViewController::UnloadDetailPanel);
}

void DetailViewController::ToggleDetailView(bool isDetail) {
  // The list's back button reads this flag to choose between closing the detail view and leaving
  // the screen.
  isInDetailView = isDetail;
  gM->MoveSlide(isDetail ? InSliderXPosition : OutSliderXPosition);
}

void DetailViewController::SetPanelItem(std::string contentImageURL, std::string title, std::string description) {
  detailPanel->contentTitle->setText(title);
  detailPanel->contentDescription->setText(description);
  // The task takes the URL by value, so it still owns the string after it has waited for the
  // download.
  startTask(DownloadNStoreImage(std::move(contentImageURL)));
}

void DetailViewController::UnloadDetailPanel() {
  detailPanel->contentTitle->setText("");
  detailPanel->contentDescription->setText(" ");
  showPlaceholder();
}

void DetailViewController::showPlaceholder() {
  platform::ui::Image& image = *detailPanel->contentImage;
  image.picture.reset();
  image.sprite = loadingImagePanel;
}

platform::Task DetailViewController::DownloadNStoreImage(std::string url) {
  const std::optional<std::string> path = ImageCache::pathFor(url);
  if (!path) {
    // An empty URL just means that there is no picture, so it ends without a log line.
    if (!url.empty())
      platform::log::warning("detail picture has no usable cache name, not loaded: " + platform::log::redactUrl(url));
    co_return;
  }
  if (ImageCache::isHit(*path)) {
    if (auto picture = ImageCache::loadHit(*path, platform::images::PictureUse::content)) detailPanel->contentImage->picture = std::move(picture);
    else showPlaceholder();
  } else {
    platform::http::Request download = platform::http::get(url, platform::http::limitsFor(platform::http::Use::picture));
    co_await download;
    // A download that yields no picture leaves the element as it was; only the cached branch falls
    // back to the placeholder.
    if (auto picture = ImageCache::takeDownload(*path, download, platform::images::PictureUse::content)) detailPanel->contentImage->picture = std::move(picture);
  }
  // Comes last, when the element no longer holds the picture that was replaced.
  platform::releaseUnreferencedResources();
}
