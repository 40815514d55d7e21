#include "ui/routing/health_line.h"

#include <algorithm>

#include "ui/common/palette.h"

namespace vorlane::ui {

namespace {
int textWidth(const QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()) + 1; }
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
  health_->setToolTip(text);
  place();
  updateGeometry();
}

void HealthLine::setWarning(const QString& text, const QString& toolTip) {
  warning_->setToolTip(toolTip);
  if (warning_->text() == text && warning_->isHidden() == text.isEmpty()) return;
  warning_->setText(text);
  warning_->setVisible(!text.isEmpty());
  place();
  updateGeometry();
}

QSize HealthLine::sizeHint() const {
  const int height = std::max(health_->sizeHint().height(), warning_->sizeHint().height());
  int width = textWidth(health_);
  if (!warning_->isHidden()) width += kSpacing + textWidth(warning_);
  return {width, height};
}

QSize HealthLine::minimumSizeHint() const { return {0, sizeHint().height()}; }

void HealthLine::resizeEvent(QResizeEvent*) { place(); }

// The health text takes what it needs of the width; the warning what is left after it.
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
  const int healthWidth = std::min(textWidth(health_), w);
  centred(health_, 0, healthWidth);
  centred(warning_, healthWidth + kSpacing, w - healthWidth - kSpacing);
}

}  // namespace vorlane::ui
