/*
 * Paints the application's images with QPainter. A name selects a painter from a table, and the
 * painter calls one of a few parametrised drawing helpers, so normal and hover variants differ
 * only in the colours passed. Most helpers start from a transparent canvas, while the splash
 * covers its whole area with a gradient.
 */
#include "app/platform/ImageLibrary.h"

#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace vr {

namespace {

const QColor kBrandBlue(5, 137, 239);

QPixmap canvas(int w, int h) {
  QPixmap pm(w, h);
  // A new pixmap has undefined content, so without this fill the parts left unpainted could show
  // garbage.
  pm.fill(Qt::transparent);
  return pm;
}

QPixmap buttonImage(int w, int h, const QColor& fill, const QColor& edge) {
  QPixmap pm = canvas(w, h);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  // The half-pixel inset keeps the 1-wide edge inside the pixmap. For w = 120 the outline runs
  // from 0.5 to 119.5 and its stroke covers 0 to 120.
  p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
  return pm;
}

QPixmap closeImage(const QColor& disc, const QColor& cross) {
  QPixmap pm = canvas(20, 20);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(disc);
  p.drawEllipse(QRectF(1, 1, 18, 18));
  // The round caps reach 1 beyond the end points, so the cross stays well within the disc, which
  // spans 1 to 19.
  p.setPen(QPen(cross, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
  p.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
  return pm;
}

QPixmap splashImage() {
  const int w = 560, h = 320;
  QPixmap pm(w, h);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, w, h);
  bg.setColorAt(0, QColor(8, 12, 22));
  bg.setColorAt(1, QColor(12, 40, 78));
  p.fillRect(pm.rect(), bg);
  // A strip of film frames, the middle one mended.
  const int frameW = 64, frameH = 46, y = 70;
  for (int i = 0; i < 5; ++i) {
    // Frames are 64 wide with a gap of 12, so they start at 100, 176, 252, 328 and 404, and the
    // last ends at 468 of 560.
    const int x = 100 + i * (frameW + 12);
    p.setPen(QPen(QColor(200, 210, 230), 2));
    p.setBrush(i == 2 ? kBrandBlue : QColor(30, 44, 70));
    p.drawRoundedRect(QRect(x, y, frameW, frameH), 4, 4);
  }
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
  // The two strokes form a tick on the middle frame, whose left edge is 100 + 2 * 76 = 252. They
  // run from (270, 94) through (280, 104) to (298, 82), so a change to the frame size or gap moves
  // the tick along with the frame.
  p.drawLine(100 + 2 * (frameW + 12) + 18, y + 24, 100 + 2 * (frameW + 12) + 28, y + 34);
  p.drawLine(100 + 2 * (frameW + 12) + 28, y + 34, 100 + 2 * (frameW + 12) + 46, y + 12);
  QFont title;
  title.setPointSize(26);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 150, w, 50), Qt::AlignCenter, QStringLiteral("Varnek Video Repair"));
  QFont sub;
  sub.setPointSize(12);
  p.setFont(sub);
  p.setPen(QColor(170, 190, 220));
  p.drawText(QRect(0, 200, w, 30), Qt::AlignCenter, QStringLiteral("MP4 \u00b7 MOV \u00b7 M4V \u00b7 AVI"));
  return pm;
}

QPixmap infoImage(bool mail) {
  QPixmap pm = canvas(48, 48);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kBrandBlue);
  if (mail) {
    p.drawRoundedRect(QRectF(4, 10, 40, 28), 3, 3);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(6, 12), QPointF(24, 27));
    p.drawLine(QPointF(42, 12), QPointF(24, 27));
  } else {
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    // With a round cap a single point becomes a dot as wide as the pen, here 5, which makes the
    // dot of the "i".
    p.drawPoint(QPointF(24, 13));
    p.drawLine(QPointF(24, 22), QPointF(24, 36));
  }
  return pm;
}

QPixmap draw(const QString& name) {
  // The static table holds functions and no pixmaps, so nothing in it depends on the application
  // object at exit. Lookup is case-sensitive, which is why the close images are listed under both
  // spellings.
  static const QHash<QString, std::function<QPixmap()>> painters = {
      {"Splash-Screen_Animations_1", [] { return splashImage(); }},
      {"Button Small Normal", [] { return buttonImage(120, 32, QColor(238, 241, 245), QColor(195, 204, 214)); }},
      {"Button Small Hover", [] { return buttonImage(120, 32, QColor(220, 236, 251), kBrandBlue); }},
      {"Button Large Normal", [] { return buttonImage(200, 40, QColor(238, 241, 245), QColor(195, 204, 214)); }},
      {"Button Large Hover", [] { return buttonImage(200, 40, QColor(220, 236, 251), kBrandBlue); }},
      {"window Close", [] { return closeImage(QColor(200, 200, 200), QColor(60, 60, 60)); }},
      {"window Close 2", [] { return closeImage(QColor(224, 72, 64), Qt::white); }},
      {"window close", [] { return closeImage(QColor(200, 200, 200), QColor(60, 60, 60)); }},
      {"window close 2", [] { return closeImage(QColor(224, 72, 64), Qt::white); }},
      {"Mail", [] { return infoImage(true); }},
      {"information-icon", [] { return infoImage(false); }},
      {"Repairing_Animation", [] { return buttonImage(64, 64, QColor(235, 242, 250), QColor(200, 215, 235)); }},
  };
  auto it = painters.find(name);
  return it == painters.end() ? QPixmap() : it.value()();
}

}  // namespace

// Drawn afresh on each call: a pixmap kept in a static would outlive the
// application object at exit.
QPixmap imageNamed(const QString& name) { return draw(name); }

}  // namespace vr
