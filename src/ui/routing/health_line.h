#pragma once

// The routing window header's health text and, right after it while config.json could
// not be read or written or a copy of an earlier one was kept, the warning that says
// so. Both keep one line. Where the width runs short the health text gives way first,
// cut with "…" down to its state word and dash ("Searching — …"), so the warning stands
// whole; only past that is the warning cut too: at its end, or, for the warning that
// names a kept copy, at its start in steps ("…kept as config.json.kept-3", then
// "…config.json.kept-3"), so the name stays whole even before the health text's least.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/common/config_warning.h"
#include "ui/common/elided_label.h"

namespace vorlane::ui {

class HealthLine final : public QWidget {
 public:
  static constexpr int kSpacing = 12;

  explicit HealthLine(QWidget* parent = nullptr);

  // The health text's tooltip is the text whole, then the warning's lines; an empty
  // warning hides it.
  void setHealth(const QString& text);
  void setWarning(const ConfigWarning& warning);

  ElidedLabel* health() const { return health_; }
  ElidedLabel* warning() const { return warning_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void updateHealthToolTip();

  ElidedLabel* health_;
  ElidedLabel* warning_;
  QStringList warningLines_;
};

}  // namespace vorlane::ui
