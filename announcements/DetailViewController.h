// The announcement detail view: slides its panel in and out, fills it and loads its picture
// through the image cache.
//
//   detail->ToggleDetailView(true);                          // isInDetailView at once, slide in
//   detail->SetPanelItem(imageUrl, "Title", "Full text");     // texts now, picture when loaded
//   detail->ToggleDetailView(false); detail->UnloadDetailPanel();   // what back does
//
// The picture: a cached file is shown without a request (loadingImagePanel when it is no
// picture); otherwise it is downloaded without a time limit, shown when it is a picture and then
// cached (ImageCache.h). A URL without a usable cache name loads nothing, and the element keeps
// what it shows. Loads are not cancelled by closing: a late one fills the hidden panel.
#pragma once

#include "announcements/DetailPanel.h"
#include "announcements/genericMove.h"
#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

#include <glm/glm.hpp>

#include <string>

class DetailViewController : public platform::Component {
  QIRO_COMPONENT(DetailViewController)
 public:
  static void describe(platform::TypeBuilder<DetailViewController>& t);

  platform::Ref<genericMove> gM;
  platform::Ref<DetailPanel> detailPanel;
  glm::vec2 InSliderXPosition{0, 0};
  glm::vec2 OutSliderXPosition{0, 0};
  // The placeholder picture: an asset picture path ("" shows the element's plain colour).
  std::string loadingImagePanel;
  // True from the order to slide in until the order to slide out; only ToggleDetailView writes it.
  bool isInDetailView = false;

  void ToggleDetailView(bool isDetail);
  void SetPanelItem(std::string contentImageURL, std::string title, std::string description);
  void UnloadDetailPanel();
  platform::Task DownloadNStoreImage(std::string url);

 private:
  void showPlaceholder();
};
