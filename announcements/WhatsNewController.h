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
// - Feed: the reply is read (and the list it gives prepared: rows, each row's pictures and which
//   of them are cached) on a worker thread; the rows start in the frame after the reply arrived.
// - Picture pass (putInImage): entry by entry (whether or not its row is built yet: a row built
//   later shows what its entry was given), for every record whose id names the row, in feed order
//   (the last one stays): a cache hit is shown without a request; it waits until its row is built
//   and is then read and decoded on the picture worker thread, those of the rows in or near the
//   view first and at most kPicturesPerFrame at a time, and shown in a later frame as it arrives
//   (the pass does not wait for it). A miss is downloaded and awaited,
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
#include "announcements/PreparedList.h"
#include "platform/images/background_decode.h"
#include "platform/net/http.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "shell/navigation.h"

#include <glm/glm.hpp>

#include <cstdint>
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
    std::size_t pictures = 0;                         // its picture set of the prepared list
  };
  static constexpr std::size_t kRowsPerFrame = 16;
  // Cached pictures read and decoded at the same time, at most.
  static constexpr std::size_t kPicturesPerFrame = 8;
  const std::vector<Entry>& entries() const { return entries_; }

  platform::Task InitiateWhatNew();
  void PopulateScrollList();
  platform::Task putInImage();
  // The cached pictures a pass met, in the order it met them, waiting for their rows.
  struct CachedPictures {
    struct Waiting {
      std::size_t entry = 0;
      std::string path;
      std::uint64_t order = 0;  // place among the pass's pictures
      bool asked = false;       // handed to the picture worker
    };
    struct Asked {
      std::size_t entry = 0;
      std::string path;
      platform::images::PendingDecode job;
      std::uint64_t order = 0;
    };
    std::vector<Waiting> waiting;  // by entry, as the pass goes
    std::size_t next = 0;          // waiting[0, next) asked for
    std::vector<Asked> asked;
    std::unordered_map<std::size_t, std::uint64_t> shown;  // entry -> order of its picture
    bool passDone = false;
    bool showing = false;  // showCachedPictures runs
  };
  platform::Task showCachedPictures(std::uint64_t pass, std::shared_ptr<CachedPictures> cached);
  // How many cached pictures are in the worker's hands or shown so far (for tests).
  std::size_t cachedPicturesAsked() const { return cachedPicturesAsked_; }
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
  // Hands the worker the next cached pictures of built rows, those near the view first.
  void askForCachedPictures(CachedPictures& cached);
  void takeCachedPictures(CachedPictures& cached);
  // Entries of the rows in the view, [viewFrom, viewTo), and of those near it, [from, to).
  struct NearView {
    std::size_t viewFrom = 0, viewTo = 0, from = 0, to = 0;
  };
  NearView entriesNearView() const;

  std::vector<Entry> entries_;
  std::size_t built_ = 0;   // entries_[0, built_) have their rows
  float rowUnits_ = 0;      // a row's height, layout units

  // The picture sets of the prepared list (PreparedList.h) of the newest feed load.
  std::shared_ptr<const std::vector<std::vector<PreparedList::Picture>>> pictureSets_;
  std::size_t cachedPicturesAsked_ = 0;

  std::uint64_t feedLoad_ = 0;  // the newest feed load; older ones are superseded
  platform::http::Request feedRequest_;
  std::uint64_t picturePass_ = 0;  // the running pass; older ones are abandoned
  bool passRunning_ = false;
  platform::http::Request pictureRequest_;
};
