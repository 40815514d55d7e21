/*
 * Builds the chain row's small widgets on the palette's fonts and colours. Texts and elided texts
 * share one styling path, and setSymbol redraws a symbol label only when its name or drawn colour
 * changes, using the tag and property it stored the last time. RowButton sizes itself from a
 * horizontal layout of child widgets and paints only an optional rounded fill. The children are
 * made transparent to the mouse, so the button takes every click. ToggleSwitch and
 * MonoStereoControl are checkable buttons, and the Mono/Stereo control leaves the actual change to
 * whoever handles `chosen`.
 */
#include "ui/rows/chain_row_widgets.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "ui/common/elided_label.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"

namespace vorlane::ui::rowkit {

QFont font(qreal points, QFont::Weight weight, bool monospaced) {
  QFont f = Palette::font(points, weight, monospaced);
  // Whatever Palette::font does with `monospaced`, the family is then replaced by the system's
  // fixed-pitch font.
  if (monospaced) f.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  return f;
}

void setTextColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  // A label inside a button draws in the button's text role: set every text role.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, color);
  label->setPalette(p);
  // textColor reads WindowText back, so this role is the one the label draws in.
  label->setForegroundRole(QPalette::WindowText);
}

QColor textColor(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

namespace {

// Shared by text and elidedText so both get the same font, plain-text format, single line and
// colour. It returns the label it was given, so a caller can construct and style it in one
// expression.
template <typename Label>
Label* styled(Label* label, const QString& content, qreal points, QFont::Weight weight, const QColor& color,
              bool monospaced) {
  label->setFont(font(points, weight, monospaced));
  // Plain text keeps a model name containing "<" from being auto-detected and rendered as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(false);
  label->setText(content);
  setTextColor(label, color);
  return label;
}

}  // namespace

QLabel* text(const QString& content, qreal points, QFont::Weight weight, const QColor& color, QWidget* parent,
             bool monospaced) {
  return styled(new QLabel(parent), content, points, weight, color, monospaced);
}

ElidedLabel* elidedText(const QString& content, qreal points, QFont::Weight weight, const QColor& color,
                        QWidget* parent) {
  return styled(new ElidedLabel(Qt::ElideRight, parent), content, points, weight, color, false);
}

QLabel* symbol(const QString& name, qreal points, const QColor& color, qreal opacity, QWidget* parent) {
  auto* label = new QLabel(parent);
  setSymbol(label, name, points, color, opacity);
  return label;
}

void setSymbol(QLabel* label, const QString& name, qreal points, const QColor& color, qreal opacity) {
  const QColor drawn = Palette::withOpacity(color, opacity);
  // The colour is compared after opacity is applied, so the same colour at another opacity still
  // redraws. An unchanged name and drawn colour skips building a new pixmap.
  if (Symbols::nameOf(label) == name && label->property("symbolColor").value<QColor>() == drawn) return;
  // Rendered at the label's device pixel ratio so the symbol stays sharp on high-density screens.
  label->setPixmap(Symbols::pixmap(name, points, drawn, label->devicePixelRatioF()));
  label->setProperty("symbolColor", drawn);
  Symbols::tag(label, name);
}

RowButton::RowButton(int spacing, QMargins padding, QWidget* parent)
    : QAbstractButton(parent), layout_(new QHBoxLayout(this)) {
  layout_->setSpacing(spacing);
  layout_->setContentsMargins(padding);
  layout_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  // The Fixed policy makes the button hold its layout's size hint unless a caller sets another
  // policy.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RowButton::addChild(QWidget* widget) {
  // Without this, a child label would take the press and the button's clicked would never fire.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout_->addWidget(widget, 0, Qt::AlignVCenter);
}

void RowButton::setFill(const QColor& color, qreal radius) {
  fill_ = color;
  radius_ = radius;
  update();
}

// The button is exactly as large as its children plus spacing and padding.
QSize RowButton::sizeHint() const { return layout_->sizeHint(); }

QSize RowButton::minimumSizeHint() const { return layout_->minimumSize(); }

void RowButton::paintEvent(QPaintEvent*) {
  // A default-constructed QColor is invalid, so a button that never had setFill paints nothing
  // behind its children.
  if (!fill_.isValid()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), radius_, radius_);
  // While held down, the fill is drawn 30% lighter.
  p.fillPath(path, isDown() ? fill_.lighter(130) : fill_);
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The half-pixel inset keeps the antialiased edge inside the widget. With the 26×15 size hint,
  // the track is 25×14 from 0.5 and the knob is 11 wide. The knob sits at x 2.0 when off and at
  // 25.5 − 1.5 − 11 = 13.0 when on.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = r.height() / 2;
  p.setBrush(isChecked() ? Palette::accent() : Palette::divider());
  p.drawRoundedRect(r, radius, radius);
  const qreal knob = r.height() - 3;
  const qreal x = isChecked() ? r.right() - 1.5 - knob : r.left() + 1.5;
  p.setBrush(Palette::text());
  p.drawEllipse(QRectF(x, r.top() + 1.5, knob, knob));
}

MonoStereoControl::MonoStereoControl(QWidget* parent)
    : QWidget(parent), mono_(new QPushButton("Mono", this)), stereo_(new QPushButton("Stereo", this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  mono_->setObjectName("mono");
  stereo_->setObjectName("stereo");
  for (QPushButton* segment : {mono_, stereo_}) {
    segment->setCheckable(true);
    // The segments are independent checkable buttons, and setStereo is what keeps exactly one of
    // them checked.
    segment->setAutoExclusive(false);
    segment->setFont(rowkit::font(10));
    segment->setFocusPolicy(Qt::NoFocus);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(segment);
  }
  setFixedWidth(kWidth);
  // %3, the divider colour, is both the border and the checked background, so the chosen segment
  // merges with its frame. The object names round only the outer corners.
  setStyleSheet(QString("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 1px 0; }"
                        "QPushButton:checked { background: %3; color: %4; }"
                        "#mono { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
                        "#stereo { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }")
                    .arg(Palette::track().name(), Palette::secondaryText().name(), Palette::divider().name(),
                         Palette::text().name()));
  // Clicking a checkable QPushButton flips its own check state. Calling setStereo(shown_) restores
  // both segments before `chosen` is emitted.
  connect(mono_, &QPushButton::clicked, this, [this] {
    setStereo(shown_);  // the shown segment stays until the edit is published
    emit chosen(false);
  });
  connect(stereo_, &QPushButton::clicked, this, [this] {
    setStereo(shown_);
    emit chosen(true);
  });
  // Starts on Mono, matching shown_'s default.
  setStereo(false);
}

void MonoStereoControl::setStereo(bool stereo) {
  shown_ = stereo;
  mono_->setChecked(!stereo);
  stereo_->setChecked(stereo);
}



}  // namespace vorlane::ui::rowkit
