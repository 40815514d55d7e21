#pragma once

// The routing window's look: its eleven colours, the fonts it uses, the glowing status
// dot and the rounded card that frames each chain row. Every view of the window takes
// its colours from here.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QSize>
#include <QWidget>

class QVBoxLayout;

namespace vorlane::ui {

namespace Palette {

// An opaque sRGB colour from 0–255 components.
QColor rgb(int red, int green, int blue);

const QColor& background();     // 8, 18, 26: the window's background
const QColor& panel();          // 21, 32, 42: the header bar and the card fill
const QColor& track();          // 31, 43, 54: meter and note-trail tracks, recessed areas
const QColor& divider();        // 42, 56, 70: the header divider, card outline, inactive dots
const QColor& text();           // 232, 238, 243: primary text
const QColor& secondaryText();  // 152, 166, 179: secondary text, captions, the readout
const QColor& accent();         // 34, 211, 238: the key button and other highlights
const QColor& ok();             // 52, 211, 153
const QColor& warning();        // 251, 191, 36
const QColor& alert();          // 248, 113, 113
const QColor& idle();           // 107, 114, 128

// The system font at `points` (one pixel each, as the layout's sizes) and `weight`; `monospacedDigits` asks for figures of one
// width, so numbers that change in place do not jitter.
QFont font(qreal points, QFont::Weight weight = QFont::Normal, bool monospacedDigits = false);

// `color` at `opacity` (0…1).
QColor withOpacity(const QColor& color, qreal opacity);

// The style sheet that draws a widget's text in `colour`.
QString colourStyle(const QColor& colour);

// The standard controls' palette made from the colours above: the window background,
// panels for fields, buttons and tooltips, the text colours, the accent as highlight
// and the divider for bevels.
QPalette applicationPalette();

// Gives the application Qt's Fusion style with `applicationPalette`, so every standard
// control and menu (menus, checkboxes, slider grooves, scroll bars) is drawn dark like
// the windows around it. Call once the application object exists.
void applyApplicationStyle();

}  // namespace Palette

enum class StatusLevel { ok, warning, alert, idle };

// The palette colour of a status.
const QColor& statusColor(StatusLevel level);

// A circle 1.25 × `size` across in the status's colour, with a glow of the same colour
// at 70 % opacity and blur radius 0.4 × the diameter. Hidden from accessibility.
class StatusDot final : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kDiameterScale = 1.25;
  static constexpr qreal kGlowScale = 0.4;
  static constexpr qreal kGlowOpacity = 0.7;

  explicit StatusDot(StatusLevel status = StatusLevel::idle, qreal size = 9, QWidget* parent = nullptr);

  StatusLevel status() const { return status_; }
  void setStatus(StatusLevel status);
  qreal size() const { return size_; }
  qreal diameter() const { return size_ * kDiameterScale; }
  qreal glowRadius() const { return diameter() * kGlowScale; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusLevel status_;
  qreal size_;
};

// The rounded panel around a chain row: the content inset by `padding` on every side,
// on a rounded rectangle (radius 14) filled with the panel colour and outlined in the
// divider colour at width 1.
class Card final : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kCornerRadius = 14;
  static constexpr qreal kOutlineWidth = 1;

  explicit Card(qreal padding = 14, QWidget* parent = nullptr);

  qreal padding() const { return padding_; }
  // Puts `content` in the card (the card takes it over), replacing any earlier content.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal padding_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
};

}  // namespace vorlane::ui
