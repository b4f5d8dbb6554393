// The content elements of the announcement detail panel, filled by DetailViewController.
#pragma once

#include "platform/runtime/component.h"
#include "platform/runtime/registry.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/widgets.h"

class DetailPanel : public platform::Component {
  QIRO_COMPONENT(DetailPanel)
 public:
  static void describe(platform::TypeBuilder<DetailPanel>& t);

  platform::Ref<platform::ui::Image> contentImage;
  platform::Ref<platform::ui::Text> contentTitle;
  platform::Ref<platform::ui::RichText> contentDescription;
};
