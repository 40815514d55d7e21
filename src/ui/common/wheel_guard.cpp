#include "ui/common/wheel_guard.h"

#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

namespace vorlane::ui::WheelGuard {
namespace {

constexpr const char* kObjectName = "vorlane-wheel-guard";

class Filter final : public QObject {
 public:
  explicit Filter(QWidget* control) : QObject(control), control_(control) { setObjectName(kObjectName); }

  bool armed() const { return armed_ && control_->hasFocus(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != control_) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
        // Only a click arms the control; a pop-up closing or the window coming back
        // returns focus without changing whether it was clicked.
        switch (static_cast<QFocusEvent*>(event)->reason()) {
          case Qt::MouseFocusReason: armed_ = true; break;
          case Qt::PopupFocusReason:
          case Qt::ActiveWindowFocusReason: break;
          default: armed_ = false; break;
        }
        return false;
      case QEvent::FocusOut:
        switch (static_cast<QFocusEvent*>(event)->reason()) {
          case Qt::PopupFocusReason:
          case Qt::ActiveWindowFocusReason: break;
          default: armed_ = false; break;
        }
        return false;
      case QEvent::MouseButtonPress:
        // A click on a control that already holds focus (from Tab, say) arms it too.
        armed_ = true;
        return false;
      case QEvent::Wheel:
        if (armed()) return false;
        // Handled here but not accepted: the application hands the notch on to the
        // parents, up to the scrolling area.
        event->ignore();
        return true;
      default: return false;
    }
  }

 private:
  QWidget* control_;
  bool armed_ = false;
};

Filter* filterOf(const QWidget* control) {
  return control ? control->findChild<Filter*>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

void apply(QWidget* control) {
  if (!control || filterOf(control)) return;
  control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(new Filter(control));
}

bool takesWheel(const QWidget* control) {
  const Filter* filter = filterOf(control);
  return filter && filter->armed();
}

}  // namespace vorlane::ui::WheelGuard
