#pragma once

// A one-line label that keeps its whole text but shows as much as fits, cut with "…"
// where its elide mode says. It asks for its whole text's width yet can be squeezed to
// nothing, so a layout gives it what is left and the widgets beside it keep their size.

#include <QLabel>

namespace vorlane::ui {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

  // The text as drawn at the label's current width.
  QString shownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
};

}  // namespace vorlane::ui
