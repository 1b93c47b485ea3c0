/*
 * Shows the splash window, an image over a progress bar that stands still until a value is set
 * from outside. The constructor builds the views first and then calls windowDidLoad, which uses
 * them unchecked to set the image, colours, range and position. The window stays hidden until
 * showWindow. The application controller then drives setProgressvalue once a second and calls
 * close when its count is done.
 */
#include "app/SplashScreenWindowController.h"

#include <QVBoxLayout>

#include "app/AppTexts.h"
#include "app/controls/SplashWindow.h"
#include "app/platform/AnimatedImageView.h"
#include "app/platform/ImageLibrary.h"
#include "app/platform/ProgressIndicator.h"
#include "app/platform/WindowPlacement.h"

namespace {
// The splash image's own size, over the progress bar row.
constexpr int kSplashWidth = 560;
// The 26 is the bar's height of 6, the spacing of 8 and the bottom margin of 12; change one and
// this must follow.
constexpr int kSplashHeight = 320 + 26;
}  // namespace

SplashScreenWindowController::SplashScreenWindowController() {
  // The layout: the image over a thin progress bar.
  window_ = std::make_unique<SplashWindow>(QRect(0, 0, kSplashWidth, kSplashHeight));
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 12);
  layout->setSpacing(8);
  imageView_ = new vr::AnimatedImageView(window_.get());
  imageView_->setObjectName("imageView");
  imageView_->setFixedSize(kSplashWidth, 320);
  imageView_->setSpinner(vr::AnimatedImageView::Spinner::Corner);
  progressIndicator_ = new vr::ProgressIndicator(window_.get());
  progressIndicator_->setObjectName("progressIndicator");
  progressIndicator_->setFixedHeight(6);
  layout->addWidget(imageView_, 1);
  auto* barRow = new QHBoxLayout();
  // Side margins of 40 leave the bar 560 - 80 = 480 wide.
  barRow->setContentsMargins(40, 0, 40, 0);
  barRow->addWidget(progressIndicator_);
  layout->addLayout(barRow);
  windowDidLoad();
}

SplashScreenWindowController::~SplashScreenWindowController() = default;

void SplashScreenWindowController::windowDidLoad() {
  imageView_->setScalesProportionally(true);
  // A missing image leaves the view empty.
  imageView_->setImage(vr::imageNamed(vr::texts::kSplashImage));
  imageView_->setAnimates(true);
  // The blue control tint.
  progressIndicator_->setStyleSheet(
      "QProgressBar { background: #202a38; border: none; border-radius: 3px; }"
      "QProgressBar::chunk { background: #0589EF; border-radius: 3px; }");
  progressIndicator_->setMinValue(0);
  // The controller passes its tick count, so tick 10 fills the bar and tick 11 closes the window.
  progressIndicator_->setMaxValue(10);
  progressIndicator_->startAnimation();
  // Centred in the screen's available area.
  vr::placeCentredInsideScreen(window_.get(), vr::availableAreaAt(QPoint()).center());
  window_->update();
}

void SplashScreenWindowController::showWindow() {
  window_->show();
  window_->raise();
}

void SplashScreenWindowController::close() { window_->close(); }

void SplashScreenWindowController::setProgressvalue(double value) {
  progressIndicator_->setDoubleValue(value);
}
