/*
 * Holds the window's colours, each built once on first use, and a font helper that turns the
 * layout's one-pixel points into real points. It also builds the dark application palette and the
 * Fusion style from those colours. statusColor maps a status level to one of the colours.
 * StatusDot and Card use these colours to paint a glowing circle and a rounded outlined panel.
 * Card hosts one content widget in a padded vertical layout.
 */
#include "ui/common/palette.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <QGuiApplication>
#include <QScreen>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vorlane::ui {

namespace Palette {

QColor rgb(int red, int green, int blue) {
  // Components are scaled from 0–255 to 0–1, and alpha is always fully opaque.
  return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}

// Each expansion defines an accessor returning a function-local static, built on its first call,
// so the returned reference stays valid for the program's life.
#define VORLANE_PALETTE_COLOUR(name, r, g, b) \
  const QColor& name() {                      \
    static const QColor colour = rgb(r, g, b); \
    return colour;                            \
  }
VORLANE_PALETTE_COLOUR(background, 8, 18, 26)
VORLANE_PALETTE_COLOUR(panel, 21, 32, 42)
VORLANE_PALETTE_COLOUR(track, 31, 43, 54)
VORLANE_PALETTE_COLOUR(divider, 42, 56, 70)
VORLANE_PALETTE_COLOUR(text, 232, 238, 243)
VORLANE_PALETTE_COLOUR(secondaryText, 152, 166, 179)
VORLANE_PALETTE_COLOUR(accent, 34, 211, 238)
VORLANE_PALETTE_COLOUR(ok, 52, 211, 153)
VORLANE_PALETTE_COLOUR(warning, 251, 191, 36)
VORLANE_PALETTE_COLOUR(alert, 248, 113, 113)
VORLANE_PALETTE_COLOUR(idle, 107, 114, 128)
#undef VORLANE_PALETTE_COLOUR

QFont font(qreal points, QFont::Weight weight, bool monospacedDigits) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The window's sizes are given in points of one pixel each, text included, so the
  // text keeps its proportion to the layout whatever the screen's logical resolution.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen, or a non-positive DPI, 96 is assumed. For example, 13 points at 96 dpi
  // becomes 13 × 72 / 96 = 9.75 real points, which draws 13 pixels tall.
  const qreal dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
  f.setPointSizeF(points * 72.0 / dpi);
  f.setWeight(weight);
  // The desktop's sans-serif faces draw tabular figures by default; keep kerning from
  // pulling them apart.
  if (monospacedDigits) f.setKerning(false);
  return f;
}

QColor withOpacity(const QColor& color, qreal opacity) {
  QColor c = color;
  // Opacity outside 0…1 is clamped, so 1.4 gives fully opaque and −0.2 fully transparent.
  c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return c;
}

// HexArgb writes "#AARRGGBB", so a colour's alpha reaches the style sheet too.
QString colourStyle(const QColor& colour) { return QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)); }

QPalette applicationPalette() {
  // The constructor derives every role from button and window; the loop then sets the roles that
  // matter for each colour group explicitly.
  QPalette p(panel(), background());  // button, window; the other roles follow from them
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, background());
    for (const auto role : {QPalette::Base, QPalette::AlternateBase, QPalette::Button, QPalette::ToolTipBase})
      p.setColor(group, role, panel());
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::ToolTipText})
      p.setColor(group, role, group == QPalette::Disabled && role != QPalette::ToolTipText ? secondaryText() : text());
    p.setColor(group, QPalette::PlaceholderText, secondaryText());
    p.setColor(group, QPalette::Highlight, accent());
    // Dark text on the bright accent stays legible.
    p.setColor(group, QPalette::HighlightedText, background());
    p.setColor(group, QPalette::Mid, divider());
    p.setColor(group, QPalette::Dark, divider());
  }
  return p;
}

void applyApplicationStyle() {
  // If Fusion cannot be created, the current style stays, but the palette is still applied.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  QApplication::setPalette(applicationPalette());
}

}  // namespace Palette

// idle, and any value outside the enum, falls through to the idle colour.
const QColor& statusColor(StatusLevel level) {
  switch (level) {
    case StatusLevel::ok: return Palette::ok();
    case StatusLevel::warning: return Palette::warning();
    case StatusLevel::alert: return Palette::alert();
    case StatusLevel::idle: break;
  }
  return Palette::idle();
}

StatusDot::StatusDot(StatusLevel status, qreal size, QWidget* parent)
    : QWidget(parent), status_(status), size_(size) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName({});
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusDot::setStatus(StatusLevel status) {
  // An unchanged status causes no repaint.
  if (status == status_) return;
  status_ = status;
  update();
}

QSize StatusDot::sizeHint() const {
  // Room for the circle and its glow on every side.
  const int side = int(std::ceil(diameter() + 2 * glowRadius()));
  return {side, side};
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor& c = statusColor(status_);
  const QPointF centre = QRectF(rect()).center();
  const qreal r = diameter() / 2;
  const qreal glow = glowRadius();
  // The glow: the colour at 70 % fading to nothing over the blur radius past the edge.
  QRadialGradient gradient(centre, r + glow);
  gradient.setColorAt(0, Palette::withOpacity(c, kGlowOpacity));
  // The glow holds full glow opacity from the centre to the circle's edge at r/(r+glow), e.g.
  // 5.625 / 10.125 ≈ 0.56. It then fades to transparent at the outer radius. The solid circle
  // drawn next covers the inner part.
  gradient.setColorAt(r / (r + glow), Palette::withOpacity(c, kGlowOpacity));
  gradient.setColorAt(1, Palette::withOpacity(c, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawEllipse(centre, r + glow, r + glow);
  p.setBrush(c);
  p.drawEllipse(centre, r, r);
}

Card::Card(qreal padding, QWidget* parent) : QWidget(parent), padding_(padding), layout_(new QVBoxLayout(this)) {
  // Layout margins are whole pixels, so the padding is rounded to the nearest integer.
  const int m = int(std::lround(padding));
  layout_->setContentsMargins(m, m, m, m);
  layout_->setSpacing(0);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Card::setContent(QWidget* content) {
  // Setting the same widget again does nothing, which keeps it from being deleted.
  if (content_ == content) return;
  if (content_) {
    layout_->removeWidget(content_);
    // The old content leaves the layout at once but is deleted later, so code still running inside
    // it can return first.
    content_->deleteLater();
  }
  content_ = content;
  if (content_) layout_->addWidget(content_);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The outline is centred on the edge inset by half its width, so it stays inside.
  const qreal half = kOutlineWidth / 2;
  // With width 1 the shape is inset by 0.5 on each side, so the full stroke stays within the
  // widget's rect.
  const QRectF shape = QRectF(rect()).adjusted(half, half, -half, -half);
  QPainterPath path;
  path.addRoundedRect(shape, kCornerRadius, kCornerRadius);
  p.fillPath(path, Palette::panel());
  p.setPen(QPen(Palette::divider(), kOutlineWidth));
  p.drawPath(path);
}

}  // namespace vorlane::ui
