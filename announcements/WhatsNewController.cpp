#include "announcements/WhatsNewController.h"

#include "announcements/AnnouncementPanelScript.h"
#include "announcements/ImageCache.h"
#include "announcements/OverflowText.h"
#include "platform/files/files.h"
#include "platform/input/input.h"
#include "platform/runtime/background_job.h"
#include "platform/runtime/game_object.h"
#include "platform/runtime/log.h"
#include "platform/runtime/time.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/resources.h"
#include "platform/ui/scroll_rect.h"
#include "shell/QIROUtility.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr float kRefreshPull = 1.05f;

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
  // A long feed takes milliseconds to read: the worker reads it while frames go on.
  platform::BackgroundResult<PreparedList> reading = platform::runInBackground(
      [body = request.text(), folder = platform::files::dataPath()] { return prepareAnnouncementList(body, folder); });
  request = {};
  co_await reading;
  if (load != feedLoad_) co_return;  // a reload superseded this load while it was read
  PreparedList list = reading.take();
  if (!list.items) {
    platform::log::warning("announcements: feed refused, no rows: " + list.why);
    co_return;
  }
  annItems.insert(annItems.end(), std::make_move_iterator(list.items->begin()), std::make_move_iterator(list.items->end()));
  entries_.reserve(entries_.size() + list.rows.size());
  for (PreparedList::Row& row : list.rows) {
    Entry entry;
    entry.name = std::move(row.name);
    entry.title = std::move(row.title);
    entry.content = std::move(row.content);
    entry.contentImageURL = std::move(row.contentImageURL);
    entry.pictures = row.pictures;
    entries_.push_back(std::move(entry));
  }
  pictureSets_ = std::make_shared<const std::vector<std::vector<PreparedList::Picture>>>(std::move(list.pictureSets));
  PopulateScrollList();
  startTask(putInImage());
}

void WhatsNewController::PopulateScrollList() {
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
  // The pass keeps the picture sets it started with: a reload empties the lists while it runs.
  const auto sets = pictureSets_;
  // Cached pictures wait for their rows and are read and decoded on the picture worker while the
  // pass goes on; they are shown as they come (showCachedPictures), unless a later record of the
  // row has shown its own.
  auto cached = std::make_shared<CachedPictures>();
  auto showCached = [&] {
    if (cached->showing || cached->waiting.empty()) return;
    cached->showing = true;
    startTask(showCachedPictures(pass, cached));
  };
  std::uint64_t order = 0;
  for (std::size_t index = 0; index < entries && sets; ++index) {
    if (entries_[index].built && !entries_[index].row) continue;  // its row is gone
    const std::size_t set = entries_[index].pictures;
    if (set >= sets->size()) continue;
    for (const PreparedList::Picture& record : (*sets)[set]) {
      const std::string& url = record.url;
      if (!record.path) {
        if (!url.empty())
          platform::log::warning("announcements: picture URL has no usable cache name, row " + entries_[index].name +
                                 " keeps its picture: " + platform::log::redactUrl(url));
        continue;
      }
      ++order;
      // A file that was not there when the feed was read may have come since (an earlier row
      // with the same file name, the detail view); nothing ever removes one.
      if (record.cached || ImageCache::isHit(*record.path)) {
        cached->waiting.push_back({index, *record.path, order});
        continue;
      }
      if (!isStartCountDown) break;  // time limit reached: this row's misses wait for a later visit
      showCached();
      platform::http::Request download = platform::http::get(url, platform::http::limitsFor(platform::http::Use::picture));
      pictureRequest_ = download;
      co_await download;
      if (pass != picturePass_) co_return;  // abandoned by a reload: the rows are gone
      pictureRequest_ = {};
      auto picture = ImageCache::takeDownload(*record.path, download);
      const bool gone = entries_[index].built && !entries_[index].row;
      if (picture && !gone) cached->shown[index] = order;
      showPicture(index, std::move(picture));
    }
  }
  cached->passDone = true;
  showCached();
  passRunning_ = false;
  platform::releaseUnreferencedResources();
  isStartCountDown = false;
}

WhatsNewController::NearView WhatsNewController::entriesNearView() const {
  const std::size_t inView = rowsInView();
  const platform::GameObject* content = scrollPanelParent.lock();
  const auto* rt = content ? content->getComponent<platform::ui::RectTransform>() : nullptr;
  const auto* group = content ? content->getComponent<platform::ui::VerticalLayoutGroup>() : nullptr;
  const float step = rowUnits_ + (group ? group->spacing : 0.0f);
  std::size_t first = 0;
  if (rt && step > 0) {
    // The content moves up by its anchored position as the list scrolls down.
    const float down = rt->anchoredPosition.y - (group ? group->padding.z : 0.0f);
    if (down > 0 && std::isfinite(down)) first = static_cast<std::size_t>(std::min(down / step, 1e9f));
  }
  // Around the view, a view's worth above and below it: what a flick reaches next.
  return {first, first + inView, first > inView ? first - inView : 0, first + 2 * inView};
}

void WhatsNewController::askForCachedPictures(CachedPictures& cached) {
  auto room = [&] { return cached.asked.size() < kPicturesPerFrame; };
  if (!room()) return;
  auto ask = [&](CachedPictures::Waiting& w) {
    w.asked = true;
    ++cachedPicturesAsked_;
    cached.asked.push_back({w.entry, w.path, ImageCache::loadHitInBackground(w.path), w.order});
  };
  // The rows in view first, then those around it: the list is in entry order, so each is one
  // stretch of it.
  auto askWithin = [&](std::size_t from, std::size_t to) {
    auto at = std::lower_bound(cached.waiting.begin() + static_cast<std::ptrdiff_t>(cached.next), cached.waiting.end(),
                               from, [](const CachedPictures::Waiting& w, std::size_t e) { return w.entry < e; });
    for (; at != cached.waiting.end() && room() && at->entry < to && at->entry < built_; ++at)
      if (!at->asked) ask(*at);
  };
  const NearView near = entriesNearView();
  askWithin(near.viewFrom, near.viewTo);
  askWithin(near.from, near.to);
  // Then the others in list order, as their rows are built.
  while (cached.next < cached.waiting.size() && (cached.waiting[cached.next].asked || room())) {
    CachedPictures::Waiting& w = cached.waiting[cached.next];
    if (!w.asked) {
      if (w.entry >= built_) break;
      ask(w);
    }
    ++cached.next;
  }
}

void WhatsNewController::takeCachedPictures(CachedPictures& cached) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cached.asked.size(); ++i) {
    CachedPictures::Asked& a = cached.asked[i];
    if (!a.job.isDone()) {
      if (kept != i) cached.asked[kept] = std::move(a);
      ++kept;
      continue;
    }
    auto picture = ImageCache::takeHit(a.path, a.job);
    if (!picture || a.entry >= entries_.size()) continue;
    if (entries_[a.entry].built && !entries_[a.entry].row) continue;  // its row is gone
    std::uint64_t& last = cached.shown[a.entry];
    if (last > a.order) continue;  // a later record of this row showed its picture already
    last = a.order;
    showPicture(a.entry, std::move(picture));
  }
  cached.asked.resize(kept);
}

platform::Task WhatsNewController::showCachedPictures(std::uint64_t pass, std::shared_ptr<CachedPictures> cached) {
  while (true) {
    takeCachedPictures(*cached);
    askForCachedPictures(*cached);
    if (cached->passDone && cached->next >= cached->waiting.size() && cached->asked.empty()) break;
    co_await platform::wait::nextFrame();
    if (pass != picturePass_) co_return;  // abandoned by a reload: the rows are gone
  }
  cached->showing = false;
}

void WhatsNewController::abandonPicturePass() {
  ++picturePass_;  // the pass, and the showing of its cached pictures, touch nothing any more
  if (!passRunning_) return;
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
  pictureSets_.reset();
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
