#pragma once
// A button of the window layouts whose look is chosen by its tag: an image
// that changes on hover, and a one-colour centred title.

#include <QPushButton>
#include <QString>

#include "app/platform/AttributedString.h"

class WhiteLabelButton : public QPushButton {
 public:
  // The layer that draws a background colour, border and rounded corners.
  struct Layer {
    bool backed = false;
    QColor background = vr::colors::clear();
    double borderWidth = 0;
    QColor borderColor = vr::colors::clear();
    double cornerRadius = 0;
  };

  // `tag` and `title` are what the layout sets; awakeFromNib applies the look.
  WhiteLabelButton(int tag, const QString& title, QWidget* parent = nullptr);

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  virtual void awakeFromNib();
  virtual void mouseEntered();
  virtual void mouseExited();

  vr::AttributedString getAttributedString(const QString& text, const QColor& color,
                                           double size) const;
  vr::AttributedString getAttributedString(const QString& text, const QColor& color) const;
  vr::AttributedString getAttributedStringWithColor(const QColor& color) const;
  // The text in white at 16 pt.
  virtual void setTitle(const QString& text);

  void setAttributedTitle(const vr::AttributedString& title);
  const vr::AttributedString& attributedTitle() const { return attributedTitle_; }
  QString title() const { return attributedTitle_.text; }

  // The image shown, by name (empty: none).
  void setImageName(const QString& name);
  const QString& imageName() const { return imageName_; }

  const Layer& layer() const { return layer_; }

 protected:
  Layer& mutableLayer() { return layer_; }
  void layerChanged() { update(); }
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;

 private:
  int tag_ = 0;
  vr::AttributedString attributedTitle_;
  QString imageName_;
  Layer layer_;
};
