#include "ui/common/elided_label.h"

#include <QPainter>

namespace vorlane::ui {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
  setWordWrap(false);
}

void ElidedLabel::setShorterForms(const QStringList& forms) {
  if (shorter_ == forms) return;
  shorter_ = forms;
  update();
}

QString ElidedLabel::fittingForm(int room) const {
  const QFontMetrics metrics = fontMetrics();
  if (shorter_.isEmpty() || metrics.horizontalAdvance(text()) <= room) return text();
  for (const QString& form : shorter_)
    if (metrics.horizontalAdvance(form) <= room) return form;
  return shorter_.back();
}

QString ElidedLabel::shownText() const {
  const int room = contentsRect().width();
  const QString form = fittingForm(room);
  // A shorter form that fits is drawn whole; the text, or a last form that does not
  // fit, goes through the elide mode.
  if (form != text() && fontMetrics().horizontalAdvance(form) <= room) return form;
  return fontMetrics().elidedText(form, mode_, room);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), int(alignment()), shownText());
}

}  // namespace vorlane::ui
