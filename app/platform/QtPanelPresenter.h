#pragma once

#include "app/platform/PanelPresenter.h"

namespace vr {

// File dialogs, window-modal on the given window, deleted when they finish.
class QtPanelPresenter : public PanelPresenter {
 public:
  void beginOpenPanel(const OpenPanelOptions& options, QWidget* sheetWindow,
                      OpenPanelCompletion completion) override;
  void beginSavePanel(const SavePanelOptions& options, QWidget* sheetWindow,
                      SavePanelCompletion completion) override;
};

}  // namespace vr
