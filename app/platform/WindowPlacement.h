#pragma once
// Where windows go: always inside the part of a screen that windows may use
// (without the desktop's panels), so that a window's top edge, heading and
// close control can be seen and reached.

#include <QPoint>
#include <QRect>

class QWidget;

namespace vr {

// The available area of the screen that holds `point` (global
// coordinates), else of the primary screen; empty without a screen.
QRect availableAreaAt(const QPoint& point);

// Moves the top-level `window` so that its frame is centred on `centre` as
// far as the available area of that screen allows. A window larger than
// the area is first made as small as its minimum size allows; what still
// does not fit hangs over the right and bottom edges, never the left and top.
void placeCentredInsideScreen(QWidget* window, const QPoint& centre);

// Puts a dialog at its one spot over `window`, the same on every run: at
// its size hint, centred across the window and its bottom edge
// kDialogBottomInset pixels above the window's bottom, where the pages keep
// their buttons, so that the figures above (times, percent, progress, the
// details) stay readable. The spot is that of the dialog's inside, so a
// window frame the window manager has or has not yet told of never moves
// it. Kept inside the available screen area.
inline constexpr int kDialogBottomInset = 16;
void placeDialogOverWindow(QWidget* dialog, const QWidget* window);

}  // namespace vr
