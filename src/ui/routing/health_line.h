#pragma once

// The routing window header's health text and, right after it while config.json could
// not be read or written, the warning that says so. Both keep one line; where the
// width runs short the warning is cut with "…" first, then the health text.

#include <QSize>
#include <QString>
#include <QWidget>

#include "ui/common/elided_label.h"

namespace vorlane::ui {

class HealthLine final : public QWidget {
 public:
  static constexpr int kSpacing = 12;

  explicit HealthLine(QWidget* parent = nullptr);

  // The health text is its own tooltip; an empty warning hides it.
  void setHealth(const QString& text);
  void setWarning(const QString& text, const QString& toolTip);

  ElidedLabel* health() const { return health_; }
  ElidedLabel* warning() const { return warning_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  ElidedLabel* health_;
  ElidedLabel* warning_;
};

}  // namespace vorlane::ui
