/*
 * Holds the splash window for as long as the controller lives and passes progress values on to it.
 * The two views are plain pointers that start out null and can be replaced through their setters.
 */
#pragma once
// The window controller of the start-up splash: a splash
// window with the animated splash image and a progress indicator 0..10.

#include <QString>
#include <memory>

class SplashWindow;

namespace vr {
class AnimatedImageView;
class ProgressIndicator;
}  // namespace vr

class SplashScreenWindowController {
 public:
  SplashScreenWindowController();
  // SplashWindow is only forward-declared here, so the destructor must be defined where the type
  // is complete, or unique_ptr could not delete the window.
  ~SplashScreenWindowController();
  SplashScreenWindowController(const SplashScreenWindowController&) = delete;
  SplashScreenWindowController& operator=(const SplashScreenWindowController&) = delete;

  static QString windowNibName() { return QStringLiteral("SplashScreenWindowController"); }

  SplashWindow* window() const { return window_.get(); }
  void showWindow();
  void close();
  void windowDidLoad();
  void setProgressvalue(double value);

  vr::ProgressIndicator* progressIndicator() const { return progressIndicator_; }
  void setProgressIndicator(vr::ProgressIndicator* p) { progressIndicator_ = p; }
  vr::AnimatedImageView* imageView() const { return imageView_; }
  void setImageView(vr::AnimatedImageView* v) { imageView_ = v; }

 private:
  std::unique_ptr<SplashWindow> window_;
  vr::ProgressIndicator* progressIndicator_ = nullptr;
  vr::AnimatedImageView* imageView_ = nullptr;
};
