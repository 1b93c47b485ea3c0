#pragma once
// The application's images, looked up by name. They are drawn in code, so
// the program ships no image files. An unknown name gives a null pixmap.

#include <QPixmap>
#include <QString>

namespace vr {

QPixmap imageNamed(const QString& name);

}  // namespace vr
