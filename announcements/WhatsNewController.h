// The announcements screen: loads the feed when the screen starts, builds one row per published
// announcement, fills the rows' pictures one at a time through the image cache, shows the loading
// indicator while that may still download, reloads on a pull past the top, and handles back.
//
// Layout: rowTemplate (the row, see AnnouncementPanelScript), scrollPanelParent (the content of a
// ScrollRect; the rows become its children), LoadingPanel, refreshObj, detailViewController, tsc.
// The controller listens to the ScrollRect above scrollPanelParent itself.
//
// Rules the screen keeps:
// - Feed: POST APIENDPOINT + "/api/annoucements/listann" with "secretmessage", no time limit; a
//   failed request still has its body read. A reply that is refused (AnnouncementItem.h) builds
//   no rows and starts no picture pass; the screen stays empty until reload or leave.
// - Rows: in feed order, records with published 0 left out, named by the id, duplicates kept.
//   They are built a few at a time: the rows that fill the view (and two more) in the frame the
//   feed arrives, then kRowsPerFrame a frame, in order, so that a long feed never stalls a frame.
//   The content keeps room for the rows still to come, so the scroll range is that of the whole
//   list from the first frame. Each published record is an entry (entries()); its row exists once
//   built.
// - Picture pass (putInImage): entry by entry (whether or not its row is built yet: a row built
//   later shows what its entry was given), for every record whose id names the row, in feed order
//   (the last one stays): a cache hit is shown without a request, read and decoded on the picture
//   worker thread and shown in a later frame as it arrives (the pass does not wait for it); a
//   miss is downloaded and awaited,
//   one request at a time, unless the time limit has been reached, which skips the rest of that
//   row. The limit: tempCountDown adds up the time during which isStartCountDown was true over the
//   whole visit, and once it reaches requestTimeout, isStartCountDown stays false.
// - Pull-to-refresh: scrollRectOnValueChanged keeps the normalised position in overscroll and shows
//   refreshObj while y > 1.05; a drag that ends there runs ReloadContent.
// - ReloadContent supersedes what still runs for the old list: rows destroyed, lists emptied, a
//   pending feed request and a picture pass with its download are abandoned (they touch nothing
//   afterwards), then a new feed load starts. So overlapping loads never add rows twice, and only
//   one picture request is on the network at a time. tempCountDown carries over.
// - Back (WhatNewBackButton, also the device back key): closes the detail view when it shows,
//   else goes back to the previous screen through tsc.
#pragma once

#include "announcements/AnnouncementItem.h"
#include "announcements/DetailViewController.h"
#include "platform/images/background_decode.h"
#include "platform/net/http.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "shell/navigation.h"

#include <glm/glm.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class WhatsNewController : public platform::Component {
  QIRO_COMPONENT(WhatsNewController)
 public:
  static void describe(platform::TypeBuilder<WhatsNewController>& t);

  platform::Ref<platform::GameObject> rowTemplate;
  platform::Ref<platform::GameObject> scrollPanelParent;
  platform::Ref<platform::GameObject> LoadingPanel;
  float requestTimeout = 60;
  platform::Ref<DetailViewController> detailViewController;
  platform::Ref<TransitionController> tsc;
  std::vector<platform::Ref<platform::GameObject>> currentListItem;
  bool isStartCountDown = false;
  float tempCountDown = 0;
  glm::vec2 overscroll{0, 0};
  platform::Ref<platform::GameObject> refreshObj;
  std::vector<AnnouncementItem> annItems;

  // One row of the list: what it shows, and its object once built.
  struct Entry {
    std::string name;  // the record's id: the row's name
    std::string title, content, contentImageURL;
    platform::Ref<platform::GameObject> row;
    bool built = false;
    std::shared_ptr<const platform::Bitmap> picture;  // the newest one the picture pass gave it
  };
  static constexpr std::size_t kRowsPerFrame = 16;
  const std::vector<Entry>& entries() const { return entries_; }

  platform::Task InitiateWhatNew();
  void PopulateScrollList();
  platform::Task putInImage();
  // Cached pictures of a pass, decoded off the frame thread, in the order the pass met them.
  struct DecodedPictures {
    struct Waiting {
      std::size_t entry = 0;
      std::string path;
      platform::images::PendingDecode job;
      std::uint64_t order = 0;  // place among the pass's pictures
    };
    std::deque<Waiting> waiting;
    std::unordered_map<std::size_t, std::uint64_t> shown;  // entry -> order of its picture
    bool passDone = false;
  };
  platform::Task decodedPictures(std::uint64_t pass, std::shared_ptr<DecodedPictures> decoded);
  void ReloadContent();
  void WhatNewBackButton();
  void scrollRectOnValueChanged(glm::vec2 v);
  void scrollRectOnDragEnd();

  void start() override;
  void update() override;

 private:
  void abandonPicturePass();
  void buildRow(Entry& entry);
  platform::Task buildRemainingRows(std::uint64_t load);
  // Room in the content for the rows still to come.
  void keepRoomForRows();
  // How many rows fill the view, from the height of a built row.
  std::size_t rowsInView() const;
  void showPicture(std::size_t entry, std::shared_ptr<const platform::Bitmap> picture);

  std::vector<Entry> entries_;
  std::size_t built_ = 0;   // entries_[0, built_) have their rows
  float rowUnits_ = 0;      // a row's height, layout units

  std::uint64_t feedLoad_ = 0;  // the newest feed load; older ones are superseded
  platform::http::Request feedRequest_;
  std::uint64_t picturePass_ = 0;  // the running pass; older ones are abandoned
  bool passRunning_ = false;
  platform::http::Request pictureRequest_;
};
