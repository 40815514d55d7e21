#include "ui/routing/health_line.h"

#include <algorithm>

#include "ui/common/palette.h"

namespace vorlane::ui {

namespace {

int textWidth(const QLabel* label, const QString& text) { return label->fontMetrics().horizontalAdvance(text) + 1; }
int textWidth(const QLabel* label) { return textWidth(label, label->text()); }

// The width of the warning's longest form that fits `room` (its text, then its shorter
// forms), else of its shortest.
int warningWidth(const ElidedLabel* label, int room) { return textWidth(label, label->fittingForm(room - 1)); }

// The narrowest the health text gets while a warning stands beside it: its state word
// and dash, then "…" ("Searching — …"); a text without a dash ("Running") stays whole.
int leastHealthWidth(const QLabel* label) {
  static const QString dash = QStringLiteral(" — ");
  const QString& text = label->text();
  const qsizetype at = text.indexOf(dash);
  if (at < 0) return textWidth(label);
  return std::min(textWidth(label), textWidth(label, text.left(at + dash.size()) + QStringLiteral("…")));
}

}  // namespace

HealthLine::HealthLine(QWidget* parent)
    : QWidget(parent), health_(new ElidedLabel(Qt::ElideRight, this)), warning_(new ElidedLabel(Qt::ElideRight, this)) {
  health_->setFont(Palette::font(16.25, QFont::DemiBold));
  health_->setStyleSheet(Palette::colourStyle(Palette::text()));
  warning_->setFont(Palette::font(13.75, QFont::Medium));
  warning_->setStyleSheet(Palette::colourStyle(Palette::warning()));
  warning_->hide();
}

void HealthLine::setHealth(const QString& text) {
  if (health_->text() == text) return;
  health_->setText(text);
  updateHealthToolTip();
  place();
  updateGeometry();
}

void HealthLine::setWarning(const ConfigWarning& warning) {
  warning_->setToolTip(warning.toolTip);
  if (warningLines_ != warning.lines) {
    warningLines_ = warning.lines;
    updateHealthToolTip();
  }
  if (warning_->text() == warning.text && warning_->shorterForms() == warning.shorter &&
      warning_->isHidden() == warning.text.isEmpty())
    return;
  warning_->setText(warning.text);
  warning_->setShorterForms(warning.shorter);
  warning_->setVisible(!warning.text.isEmpty());
  place();
  updateGeometry();
}

void HealthLine::updateHealthToolTip() {
  QStringList lines{health_->text()};
  lines += warningLines_;
  health_->setToolTip(lines.join(QLatin1Char('\n')));
}

QSize HealthLine::sizeHint() const {
  const int height = std::max(health_->sizeHint().height(), warning_->sizeHint().height());
  int width = textWidth(health_);
  if (!warning_->isHidden()) width += kSpacing + textWidth(warning_);
  return {width, height};
}

QSize HealthLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

void HealthLine::resizeEvent(QResizeEvent*) { place(); }

// Widths follow from the line's own width and the two texts alone, never from what
// was placed before, so a resize or a refresh cannot make the line swing to and fro.
void HealthLine::place() {
  const int w = width();
  const int h = height();
  auto centred = [h](QLabel* label, int x, int width) {
    const int lh = std::min(h, label->sizeHint().height());
    label->setGeometry(x, (h - lh) / 2, std::max(0, width), lh);
  };
  if (warning_->isHidden()) {
    centred(health_, 0, w);
    return;
  }
  const int room = w - kSpacing;
  const int healthLeast = leastHealthWidth(health_);
  // A warning with shorter forms is cut at its start, down to its last form, which is
  // never cut while the line has room for it, not even for the health text's least.
  const int warningShown = warningWidth(warning_, room - healthLeast);
  int healthWidth = std::min(healthLeast, w);
  if (room - warningShown >= healthLeast)
    healthWidth = std::min(textWidth(health_), room - warningShown);
  else if (!warning_->shorterForms().isEmpty())
    healthWidth = std::clamp(room - warningShown, 0, healthLeast);
  centred(health_, 0, healthWidth);
  centred(warning_, healthWidth + kSpacing, w - healthWidth - kSpacing);
}

}  // namespace vorlane::ui
