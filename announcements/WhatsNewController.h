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
// - Picture pass (putInImage): row by row, for every record whose id names the row, in feed order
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

  platform::Task InitiateWhatNew();
  void PopulateScrollList();
  platform::Task putInImage();
  // Cached pictures of a pass, decoded off the frame thread, in the order the pass met them.
  struct DecodedPictures {
    struct Waiting {
      platform::Ref<platform::GameObject> row;
      std::string path;
      platform::images::PendingDecode job;
      std::uint64_t order = 0;  // place among the pass's pictures
    };
    std::deque<Waiting> waiting;
    std::unordered_map<const platform::GameObject*, std::uint64_t> shown;  // row -> order of its picture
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

  std::uint64_t feedLoad_ = 0;  // the newest feed load; older ones are superseded
  platform::http::Request feedRequest_;
  std::uint64_t picturePass_ = 0;  // the running pass; older ones are abandoned
  bool passRunning_ = false;
  platform::http::Request pictureRequest_;
};
