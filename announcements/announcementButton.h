// Opens the detail view when its row is tapped: the panel starts sliding in at once, and 0.5 s
// later it is filled with the row's title, full description and picture.
//
// Sits on the row next to AnnouncementPanelScript and the row's Button; it registers its tap
// handler when the row starts. The screen must hold exactly one DetailViewController.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"

class announcementButton : public platform::Component {
  QIRO_COMPONENT(announcementButton)
 public:
  void start() override;
  platform::Task DetailViewDelay(float delay);
};
