#pragma once

// A mouse-wheel turn over a widget, delivered as the application delivers one that comes
// from the window system: to the widget under the pointer first, then to each parent in
// turn until one accepts it (a wheel event sent by hand stops at its receiver).

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace vorlane::ui::testing {

// Turns the wheel `notches` steps towards the user (down a list) over `widget`'s centre.
inline void turnWheel(QWidget* widget, int notches = 1) {
  for (int i = 0; i < notches; ++i) {
    QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    for (QWidget* w = widget; w; w = w->parentWidget()) {
      QWheelEvent event(at, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(w, &event);
      if (event.isAccepted() || w->isWindow()) break;
      at += w->pos();
    }
  }
}

}  // namespace vorlane::ui::testing
