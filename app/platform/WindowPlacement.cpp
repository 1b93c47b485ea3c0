#include "app/platform/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vr {

QRect availableAreaAt(const QPoint& point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

namespace {

// Puts [start, start + length) inside [low, low + room), the low end first.
int clampInto(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

}  // namespace

void placeCentredInsideScreen(QWidget* window, const QPoint& centre) {
  if (!window) return;
  const QRect area = availableAreaAt(centre);
  // The window system's frame around the window, known once it is shown.
  const QRect frame = window->frameGeometry();
  const QRect inner = window->geometry();
  const int extraWidth = frame.width() - inner.width();
  const int extraHeight = frame.height() - inner.height();
  if (!area.isEmpty()) {
    const QSize room(area.width() - extraWidth, area.height() - extraHeight);
    const QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height()) {
      window->resize(size.boundedTo(room).expandedTo(window->minimumSize()));
    }
  }
  const int width = window->width() + extraWidth;
  const int height = window->height() + extraHeight;
  int x = centre.x() - width / 2;
  int y = centre.y() - height / 2;
  if (!area.isEmpty()) {
    x = clampInto(x, width, area.left(), area.width());
    y = clampInto(y, height, area.top(), area.height());
  }
  // A window's position is that of its frame.
  window->move(x, y);
}

void placeDialogOverWindow(QWidget* dialog, const QWidget* window) {
  if (!dialog || !window) return;
  dialog->adjustSize();
  QSize size = dialog->size();
  // Wrapped texts take the lines they need at the dialog's width, no more.
  if (dialog->hasHeightForWidth()) {
    const int needed = dialog->heightForWidth(size.width());
    if (needed > 0) size.setHeight(std::max(needed, dialog->minimumHeight()));
  }
  const QRect over(window->mapToGlobal(QPoint(0, 0)), window->size());
  int x = over.center().x() - size.width() / 2;
  int y = over.bottom() + 1 - kDialogBottomInset - size.height();
  const QRect area = availableAreaAt(over.center());
  if (!area.isEmpty()) {
    x = clampInto(x, size.width(), area.left(), area.width());
    y = clampInto(y, size.height(), area.top(), area.height());
  }
  dialog->setGeometry(QRect(QPoint(x, y), size));
}

}  // namespace vr
