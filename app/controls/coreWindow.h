#pragma once
// A white, title-less window that cannot be moved and ignores the standard
// close command; shown as a child of the main window over a click-blocking
// overlay. The report code closes it with closeWindow(). A thin frame sets it
// apart from the windows beneath it; Escape does what its close control
// does.

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <vector>

class ViewTransparent;

class coreWindow : public QWidget {
 public:
  explicit coreWindow(QWidget* parent = nullptr);

  void awakeFromNib();
  // Shows the window over the application's main window with an overlay.
  void showWindow();
  void showWindowOnWindow(QWidget* parent);
  // The standard close command: does nothing.
  void performClose() {}
  // How the report code closes the window (the overlays stay: the report
  // code takes them out).
  void closeWindow();
  // Takes out the overlays this window laid over its parent.
  void removeOverlays();
  // What Escape does: the action of the window's close control.
  void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }
  // Centres the window over `other`, inside the available screen area.
  void centreOver(const QWidget* other);

  QPushButton* closeButton() const { return closeButton_; }
  const std::vector<QPointer<ViewTransparent>>& overlays() const { return overlays_; }

  // The window over which showWindow() puts report windows.
  static void setApplicationMainWindow(QWidget* window);
  static QWidget* applicationMainWindow();
  // The colour of the frame around every such window.
  static QColor frameColour();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> closeAction_;
  QPushButton* closeButton_ = nullptr;  // hidden; takes the focus when shown
  std::vector<QPointer<ViewTransparent>> overlays_;
  bool closing_ = false;
  // The window beneath, watched while this one is shown.
  QPointer<QWidget> watched_;
};
