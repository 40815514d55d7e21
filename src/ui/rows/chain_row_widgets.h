#pragma once

#include <string>

// The small controls the chain rows are made of: texts and symbols in the palette's
// colours, borderless buttons drawn as their label, the enable switch and the
// two-segment Mono/Stereo control.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

class QHBoxLayout;
class QPushButton;

namespace vorlane::ui {
class ElidedLabel;
}

namespace vorlane::ui::rowkit {

// Model texts (UTF-8) as the widgets take them.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// The system font at `points` and `weight`; `monospaced` takes the monospaced design.
QFont font(qreal points, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// A one-line text in `color`.
QLabel* text(const QString& text, qreal points, QFont::Weight weight, const QColor& color, QWidget* parent = nullptr,
             bool monospaced = false);
// The same, for a name that may be longer than its place: cut at its end with "…".
ElidedLabel* elidedText(const QString& text, qreal points, QFont::Weight weight, const QColor& color,
                        QWidget* parent = nullptr);
void setTextColor(QLabel* label, const QColor& color);
QColor textColor(const QLabel* label);

// A symbol at `points` in `color` drawn at `opacity`, tagged with its name.
QLabel* symbol(const QString& name, qreal points, const QColor& color, qreal opacity = 1, QWidget* parent = nullptr);
// Shows another symbol (or colour) in a label made by `symbol`, when it differs.
void setSymbol(QLabel* label, const QString& name, qreal points, const QColor& color, qreal opacity = 1);

// A button drawn as its label only: a row of child widgets, optionally on a rounded
// fill; the whole of it takes clicks. It keeps its size unless given a size policy that
// lets it shrink, down to what its children need at least (an elided text: nothing).
class RowButton final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit RowButton(int spacing = 4, QMargins padding = {}, QWidget* parent = nullptr);

  QHBoxLayout* content() const { return layout_; }
  // Adds a child to the label; it lets the clicks through to the button.
  template <typename W>
  W* add(W* widget) {
    addChild(widget);
    return widget;
  }
  void addChild(QWidget* widget);
  // A rounded rectangle behind the label.
  void setFill(const QColor& color, qreal radius);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* layout_;
  QColor fill_;
  qreal radius_ = 0;
};

// A small switch-style toggle with no label.
class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 15}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Two segments, "Mono" and "Stereo", 130 wide. `chosen` follows every click, also on
// the segment already shown.
class MonoStereoControl final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 130;
  explicit MonoStereoControl(QWidget* parent = nullptr);

  void setStereo(bool stereo);
  bool showsStereo() const { return shown_; }
  QPushButton* segment(bool stereo) const { return stereo ? stereo_ : mono_; }

 signals:
  void chosen(bool stereo);

 private:
  QPushButton* mono_;
  QPushButton* stereo_;
  bool shown_ = false;
};

}  // namespace vorlane::ui::rowkit
