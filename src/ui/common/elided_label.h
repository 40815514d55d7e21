#pragma once

// A one-line label that keeps its whole text but shows as much as fits, cut with "…"
// where its elide mode says. It asks for its whole text's width yet can be squeezed to
// nothing, so a layout gives it what is left and the widgets beside it keep their size.
// It may carry shorter forms of its text, each shown whole where the one before does
// not fit: a text whose end must stay readable (a file name) is cut at its start that
// way, in steps that keep words whole.

#include <QLabel>
#include <QStringList>

namespace vorlane::ui {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

  // Shorter forms of the text, longest first; the last is cut by the elide mode only
  // where not even it fits. Setting the text keeps them: set them after it.
  void setShorterForms(const QStringList& forms);
  const QStringList& shorterForms() const { return shorter_; }
  // The first of the text and its shorter forms whose advance fits `room`, else the
  // last shorter form; the text when there are none.
  QString fittingForm(int room) const;
  // The text as drawn at the label's current width.
  QString shownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
  QStringList shorter_;
};

}  // namespace vorlane::ui
