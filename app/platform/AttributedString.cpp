/*
 * Builds one inline style from the attributes that are set, then wraps the escaped text in a span
 * or, for a link, in an anchor with that same style.
 */
#include "app/platform/AttributedString.h"

namespace vr {

QString AttributedString::toHtml() const {
  QString style;
  if (color.isValid()) style += "color:" + color.name(QColor::HexRgb) + ";";
  if (pointSize > 0) style += QString("font-size:%1pt;").arg(pointSize);
  // Written in both cases because an anchor is underlined by default.
  style += singleUnderline ? "text-decoration:underline;" : "text-decoration:none;";
  QString body = "<span style=\"" + style + "\">" + text.toHtmlEscaped() + "</span>";
  if (!link.isEmpty()) {
    body = "<a href=\"" + link.toHtmlEscaped() + "\" style=\"" + style + "\">" +
           text.toHtmlEscaped() + "</a>";
  }
  if (centred) body = "<div align=\"center\">" + body + "</div>";
  return body;
}

}  // namespace vr
