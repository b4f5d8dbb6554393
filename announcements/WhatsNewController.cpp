#include "announcements/WhatsNewController.h"

#include "announcements/AnnouncementPanelScript.h"
#include "announcements/ImageCache.h"
#include "announcements/OverflowText.h"
#include "platform/input/input.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/resources.h"
#include "platform/ui/scroll_rect.h"
#include "shell/QIROUtility.h"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr float kRefreshPull = 1.05f;

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

void showOnRow(platform::GameObject& row, std::shared_ptr<const platform::Bitmap> picture) {
  auto* panel = row.getComponent<AnnouncementPanelScript>();
  if (panel && panel->thumbnail) panel->thumbnail->picture = std::move(picture);
}

}  // namespace

void WhatsNewController::describe(platform::TypeBuilder<WhatsNewController>& t) {
  t.field("rowTemplate", &WhatsNewController::rowTemplate);
  t.field("scrollPanelParent", &WhatsNewController::scrollPanelParent);
  t.field("LoadingPanel", &WhatsNewController::LoadingPanel);
  t.field("requestTimeout", &WhatsNewController::requestTimeout);
  t.field("detailViewController", &WhatsNewController::detailViewController);
  t.field("tsc", &WhatsNewController::tsc);
  t.field("currentListItem", &WhatsNewController::currentListItem);
  t.field("isStartCountDown", &WhatsNewController::isStartCountDown);
  t.field("tempCountDown", &WhatsNewController::tempCountDown);
  t.field("overscroll", &WhatsNewController::overscroll);
  t.field("refreshObj", &WhatsNewController::refreshObj);
  t.action("WhatNewBackButton", &WhatsNewController::WhatNewBackButton);
  t.action("ReloadContent", &WhatsNewController::ReloadContent);
  t.action("scrollRectOnDragEnd", &WhatsNewController::scrollRectOnDragEnd);
}

void WhatsNewController::start() {
  platform::ui::ScrollRect* list = nullptr;
  if (platform::GameObject* content = scrollPanelParent.lock()) list = content->getComponentInParent<platform::ui::ScrollRect>();
  if (list) {
    list->onValueChanged.addListener(*this, [this](glm::vec2 v) { scrollRectOnValueChanged(v); });
    list->onEndDrag.addListener(*this, [this] { scrollRectOnDragEnd(); });
  } else {
    platform::log::warning("announcements: the row container is in no scroll view; pull-to-refresh is off");
  }
  startTask(InitiateWhatNew());
}

void WhatsNewController::update() {
  if (platform::input::backKeyDown()) WhatNewBackButton();
  if (isStartCountDown) tempCountDown += platform::Time::deltaTime();
  if (tempCountDown >= requestTimeout) isStartCountDown = false;
  if (platform::GameObject* panel = LoadingPanel.lock()) panel->setActive(isStartCountDown);
}

platform::Task WhatsNewController::InitiateWhatNew() {
  const std::uint64_t load = ++feedLoad_;
  const std::string url = QIROUtility::APIENDPOINT() + "/api/annoucements/listann";
  platform::http::Request request = platform::http::post(url, {{"secretmessage", QIROUtility::SECRETMESSAGE()}},
                                                          platform::http::limitsFor(platform::http::Use::json));
  feedRequest_ = request;
  co_await request;
  if (load != feedLoad_) co_return;  // a reload superseded this load
  feedRequest_ = {};
  if (request.failed())
    platform::log::warning("announcements: feed request failed (" + request.error() + "), reading its body anyway: " +
                           platform::log::redactUrl(url));
  std::string why;
  auto items = parseAnnouncementFeed(request.text(), &why);
  if (!items) {
    platform::log::warning("announcements: feed refused, no rows: " + why);
    co_return;
  }
  annItems.insert(annItems.end(), items->begin(), items->end());
  PopulateScrollList();
  startTask(putInImage());
}

void WhatsNewController::PopulateScrollList() {
  for (const AnnouncementItem& item : annItems) {
    if (item.published == 0) continue;
    Entry entry;
    entry.name = std::to_string(item.id);
    entry.title = item.title.value_or("");
    entry.content = item.content.value_or("");
    entry.contentImageURL = item.contentImage.value_or("");
    entries_.push_back(std::move(entry));
  }
  if (built_ >= entries_.size()) return;
  // The first row tells how tall a row is, and so how many fill the view.
  buildRow(entries_[built_++]);
  const std::size_t now = rowsInView();
  while (built_ < entries_.size() && built_ < now) buildRow(entries_[built_++]);
  keepRoomForRows();
  if (built_ < entries_.size()) startTask(buildRemainingRows(feedLoad_));
}

void WhatsNewController::buildRow(Entry& entry) {
  platform::GameObject& parent = *scrollPanelParent;
  platform::GameObject& row = platform::instantiate(*rowTemplate);
  row.setName(entry.name);
  row.transform().setParent(&parent.transform(), true);
  row.transform().setLocalScale({1, 1, 1});
  currentListItem.emplace_back(row);
  entry.row = row;
  entry.built = true;
  auto* panel = row.getComponent<AnnouncementPanelScript>();
  if (!panel) throw platform::MissingObject("the row template has no AnnouncementPanelScript");
  panel->contentImageURL = entry.contentImageURL;
  panel->title->setText(entry.title);
  panel->description->setText(entry.content);
  // Added after the text is set, so that it keeps the full text.
  panel->description->gameObject().addComponent<OverflowText>();
  if (entry.picture) showOnRow(row, entry.picture);
  if (rowUnits_ <= 0) {
    if (auto* rt = row.getComponent<platform::ui::RectTransform>()) rowUnits_ = rt->unitSize().y;
  }
}

std::size_t WhatsNewController::rowsInView() const {
  const platform::GameObject* content = scrollPanelParent.lock();
  auto* list = content ? content->getComponentInParent<platform::ui::ScrollRect>() : nullptr;
  const auto* group = content ? content->getComponent<platform::ui::VerticalLayoutGroup>() : nullptr;
  const float step = rowUnits_ + (group ? group->spacing : 0.0f);
  if (!list || !(step > 0)) return kRowsPerFrame;
  const auto* rt = content->getComponent<platform::ui::RectTransform>();
  const float view = list->viewRect().height * (rt ? rt->unitsPerPixel() : 1.0f);
  if (!(view > 0) || !std::isfinite(view)) return kRowsPerFrame;
  return static_cast<std::size_t>(std::ceil(view / step)) + 2;
}

void WhatsNewController::keepRoomForRows() {
  platform::GameObject* content = scrollPanelParent.lock();
  auto* group = content ? content->getComponent<platform::ui::VerticalLayoutGroup>() : nullptr;
  if (!group) return;
  const std::size_t waiting = entries_.size() - built_;
  group->reservedHeight = waiting == 0 ? 0.0f : static_cast<float>(waiting) * (rowUnits_ + group->spacing);
}

platform::Task WhatsNewController::buildRemainingRows(std::uint64_t load) {
  while (load == feedLoad_ && built_ < entries_.size()) {
    co_await platform::wait::nextFrame();
    if (load != feedLoad_) co_return;  // a reload superseded these rows
    for (std::size_t i = 0; i < kRowsPerFrame && built_ < entries_.size(); ++i) buildRow(entries_[built_++]);
    keepRoomForRows();
  }
}

void WhatsNewController::showPicture(std::size_t entry, std::shared_ptr<const platform::Bitmap> picture) {
  if (!picture || entry >= entries_.size()) return;
  Entry& e = entries_[entry];
  if (e.built && !e.row) return;  // its row is gone
  e.picture = picture;
  if (e.row) showOnRow(*e.row, std::move(picture));
}

platform::Task WhatsNewController::putInImage() {
  const std::uint64_t pass = ++picturePass_;
  passRunning_ = true;
  isStartCountDown = true;
  const std::size_t entries = entries_.size();
  const std::vector<AnnouncementItem> records = annItems;
  // Rows are named by their record's id: one look-up per row instead of a walk of all records.
  std::unordered_map<std::string, std::vector<const AnnouncementItem*>> recordsById;
  for (const AnnouncementItem& record : records)
    recordsById[std::string(trimmed(std::to_string(record.id)))].push_back(&record);
  // Cached pictures are read and decoded on the picture worker while the pass goes on; they are
  // shown as they come (decodedPictures), unless a later record of the row has shown its own.
  auto decoded = std::make_shared<DecodedPictures>();
  bool applying = false;
  std::uint64_t order = 0;
  for (std::size_t index = 0; index < entries; ++index) {
    if (entries_[index].built && !entries_[index].row) continue;  // its row is gone
    const std::string name(trimmed(entries_[index].name));
    auto found = recordsById.find(name);
    if (found == recordsById.end()) continue;
    for (const AnnouncementItem* record : found->second) {
      const std::string url = record->thumbnail.value_or("");
      const std::optional<std::string> path = ImageCache::pathFor(url);
      if (!path) {
        if (!url.empty())
          platform::log::warning("announcements: picture URL has no usable cache name, row " + name +
                                 " keeps its picture: " + platform::log::redactUrl(url));
        continue;
      }
      ++order;
      if (ImageCache::isHit(*path)) {
        decoded->waiting.push_back({index, *path, ImageCache::loadHitInBackground(*path), order});
        if (!applying) {
          applying = true;
          startTask(decodedPictures(pass, decoded));
        }
        continue;
      }
      if (!isStartCountDown) break;  // time limit reached: this row's misses wait for a later visit
      platform::http::Request download = platform::http::get(url, platform::http::limitsFor(platform::http::Use::picture));
      pictureRequest_ = download;
      co_await download;
      if (pass != picturePass_) co_return;  // abandoned by a reload: the rows are gone
      pictureRequest_ = {};
      auto picture = ImageCache::takeDownload(*path, download);
      const bool gone = entries_[index].built && !entries_[index].row;
      if (picture && !gone) decoded->shown[index] = order;
      showPicture(index, std::move(picture));
    }
  }
  decoded->passDone = true;
  passRunning_ = false;
  platform::releaseUnreferencedResources();
  isStartCountDown = false;
}

platform::Task WhatsNewController::decodedPictures(std::uint64_t pass, std::shared_ptr<DecodedPictures> decoded) {
  while (!decoded->waiting.empty() || !decoded->passDone) {
    if (decoded->waiting.empty()) {
      co_await platform::wait::nextFrame();
      if (pass != picturePass_) co_return;
      continue;
    }
    DecodedPictures::Waiting next = decoded->waiting.front();
    co_await next.job;
    if (pass != picturePass_) co_return;  // abandoned by a reload: the rows are gone
    decoded->waiting.pop_front();
    auto picture = ImageCache::takeHit(next.path, next.job);
    if (!picture || next.entry >= entries_.size()) continue;
    if (entries_[next.entry].built && !entries_[next.entry].row) continue;  // its row is gone
    std::uint64_t& last = decoded->shown[next.entry];
    if (last > next.order) continue;  // a later record of this row showed its picture already
    last = next.order;
    showPicture(next.entry, std::move(picture));
  }
}

void WhatsNewController::abandonPicturePass() {
  if (!passRunning_) return;
  ++picturePass_;
  passRunning_ = false;
  pictureRequest_.dispose();
  pictureRequest_ = {};
  platform::releaseUnreferencedResources();
  isStartCountDown = false;
}

void WhatsNewController::ReloadContent() {
  for (const auto& row : currentListItem) platform::destroy(row);
  currentListItem.clear();
  entries_.clear();
  built_ = 0;
  keepRoomForRows();
  annItems.clear();
  abandonPicturePass();
  feedRequest_.dispose();
  feedRequest_ = {};
  startTask(InitiateWhatNew());
}

void WhatsNewController::WhatNewBackButton() {
  if (DetailViewController* detail = detailViewController.lock(); detail && detail->isInDetailView) {
    detail->ToggleDetailView(false);
    detail->UnloadDetailPanel();
    return;
  }
  // The screen is reached from the main menu only; going "back" through the one-scene memory
  // would land on the start-up screen when that came before.
  tsc->gotoScene("MainMenu");
}

void WhatsNewController::scrollRectOnValueChanged(glm::vec2 v) {
  overscroll = v;
  platform::GameObject* indicator = refreshObj.lock();
  if (!indicator) return;
  if (platform::GameObject* content = scrollPanelParent.lock()) {
    indicator->transform().setLocalPosition(content->transform().localPosition() + glm::vec3(0, 50, 0));
    // UI rectangles are placed by their anchored position: keep the indicator above the content.
    auto* from = content->getComponent<platform::ui::RectTransform>();
    auto* to = indicator->getComponent<platform::ui::RectTransform>();
    if (from && to) to->anchoredPosition = from->anchoredPosition + glm::vec2(0, 50);
  }
  indicator->setActive(overscroll.y > kRefreshPull);
}

void WhatsNewController::scrollRectOnDragEnd() {
  if (overscroll.y > kRefreshPull) ReloadContent();
}
